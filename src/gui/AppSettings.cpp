/*
 * Reads and writes the program's settings through one QSettings object and keeps no copy of its
 * own, so each getter asks QSettings afresh. A change to the recent files reads the whole list,
 * edits it and hands it to WriteRecentFiles, which rewrites the numbered slots. Every setter ends
 * with a sync, so a change reaches permanent storage at once.
 */
#include "AppSettings.h"

#include <QFileInfo>

namespace brevanta::gui {

namespace {

constexpr char kRecentGroup[] = "Recent File List";
constexpr char kSoundGroup[] = "Sound Output";
constexpr char kSyncKey[] = "Sync/Source";

}  // namespace

AppSettings::AppSettings() : m_settings(kSettingsOrganisation, kSettingsApplication) {}

QStringList AppSettings::RecentFiles() const {
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString file =
            m_settings.value(QString("%1/File%2").arg(kRecentGroup).arg(i)).toString();
        // An empty or missing slot is skipped, so the list has no gaps and may be shorter than
        // kRecentFileCount.
        if (!file.isEmpty()) {
            files << file;
        }
    }
    return files;
}

void AppSettings::AddRecentFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = RecentFiles();
    // Entries match as absolute path strings; removing the old one first moves a reopened file to
    // the front instead of listing it twice.
    files.removeAll(absolute);
    files.prepend(absolute);
    WriteRecentFiles(files);
}

void AppSettings::RemoveRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    files.removeAll(QFileInfo(path).absoluteFilePath());
    WriteRecentFiles(files);
}

// Slots count from 1, the list from 0. With five files, files[4] is not written and so drops out;
// with two, File3 and File4 are removed, or old entries would come back.
void AppSettings::WriteRecentFiles(const QStringList& files) {
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString key = QString("%1/File%2").arg(kRecentGroup).arg(i);
        if (i <= files.size()) {
            m_settings.setValue(key, files[i - 1]);
        } else {
            m_settings.remove(key);
        }
    }
    m_settings.sync();
}

SoundChoice AppSettings::Sound() const {
    SoundChoice choice;
    choice.midiOut =
        m_settings.value(QString("%1/MidiOut").arg(kSoundGroup), choice.midiOut).toString();
    choice.soundfont = m_settings.value(QString("%1/Soundfont").arg(kSoundGroup)).toString();
    choice.midiClock =
        m_settings.value(QString("%1/MidiClock").arg(kSoundGroup), choice.midiClock).toBool();
    bool ok = false;
    const int bufferMs =
        m_settings.value(QString("%1/BufferMs").arg(kSoundGroup), choice.bufferMs).toInt(&ok);
    // Text that is no number, or a value outside 2 to 100 such as 150, leaves the default in
    // place.
    if (ok && bufferMs >= SoundChoice::kMinBufferMs && bufferMs <= SoundChoice::kMaxBufferMs) {
        choice.bufferMs = bufferMs;
    }
    choice.audioDriver = m_settings.value(QString("%1/AudioDriver").arg(kSoundGroup)).toString();
    return choice;
}

void AppSettings::SetSound(const SoundChoice& choice) {
    m_settings.setValue(QString("%1/MidiOut").arg(kSoundGroup), choice.midiOut);
    m_settings.setValue(QString("%1/Soundfont").arg(kSoundGroup), choice.soundfont);
    m_settings.setValue(QString("%1/BufferMs").arg(kSoundGroup), choice.bufferMs);
    m_settings.setValue(QString("%1/MidiClock").arg(kSoundGroup), choice.midiClock);
    m_settings.setValue(QString("%1/AudioDriver").arg(kSoundGroup), choice.audioDriver);
    m_settings.sync();
}

QString AppSettings::Sync() const {
    return m_settings.value(kSyncKey).toString();
}

void AppSettings::SetSync(const QString& source) {
    m_settings.setValue(kSyncKey, source);
    m_settings.sync();
}

}  // namespace brevanta::gui
