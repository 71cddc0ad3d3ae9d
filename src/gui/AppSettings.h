#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include "AudioDrivers.h"

namespace brevanta::gui {

inline constexpr char kSettingsOrganisation[] = "Local AppWizard-Generated Applications";
inline constexpr char kSettingsApplication[] = "Brevanta";
constexpr int kRecentFileCount = 4;
// Where a soundfont chosen in the Sound Output dialog comes from, as messages name it.
inline constexpr char kSoundSettingsSource[] = "the Sound Output settings";

// Where notes go, as the Sound Output dialog chooses it.
struct SoundChoice {
    QString midiOut = "internal";            // internal | port:NAME | none
    QString soundfont;                       // for the built-in synth; empty: the system's
    int bufferMs = sound::kDefaultBufferMs;  // the built-in synth's audio buffering
    bool midiClock = false;                  // a port: MIDI clock with the notes
    QString audioDriver = QString();         // the built-in synth's audio driver; empty: automatic

    static constexpr int kMinBufferMs = 2;
    static constexpr int kMaxBufferMs = 100;
    bool operator==(const SoundChoice&) const = default;
};

// The program's settings: the recent-file list, the sound output and the sync source.
class AppSettings {
  public:
    AppSettings();

    QStringList RecentFiles() const;
    // Puts the file first, once, and keeps the four newest.
    void AddRecentFile(const QString& path);
    void RemoveRecentFile(const QString& path);

    SoundChoice Sound() const;
    void SetSound(const SoundChoice& choice);

    // The source playback follows, as --sync names it; empty: none.
    QString Sync() const;
    void SetSync(const QString& source);

  private:
    void WriteRecentFiles(const QStringList& files);

    QSettings m_settings;
};

}  // namespace brevanta::gui
