#include "ExportActions.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>
#include <thread>

namespace brevanta::gui {

namespace {

// Playback may be counting the repeats' passes on its own thread while the copy is made.
CBrevantaDoc LockedCopy(const CBrevantaDoc& doc) {
    const ViewLock::Hold hold(doc.Lock());
    return doc;
}

constexpr char kTitle[] = "Brevanta";
constexpr int kProgressSteps = 1000;
// A render that ends sooner never shows the progress dialog.
constexpr int kShowProgressAfterMs = 400;
constexpr int kProgressPollMs = 50;

// The chosen file, or empty when the user cancelled.
QString AskForFile(QWidget* parent, const QString& title, const QString& filter,
                   const QString& suffix, const CBrevantaDoc& doc) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(ProposedExportPath(doc, suffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

// Whether the chosen file may be written: never the open pattern's own file, by any name. The
// file dialog has asked only whether to replace "a file"; this says which one it is.
bool MayWriteOver(QWidget* parent, const QString& path, const CBrevantaDoc& doc) {
    const std::string refused = sound::RefuseOverPattern(path.toStdString(), doc.GetPathName());
    if (refused.empty()) {
        return true;
    }
    std::string text = refused + ".";
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    QMessageBox box(QMessageBox::Warning, kTitle, QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.exec();
    return false;
}

// The number of passes, or 0 when the user cancelled.
int AskForPasses(QWidget* parent, const QString& title) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setLabelText("Passes through the pattern:");
    dialog.setIntRange(1, kMaxExportPasses);
    dialog.setIntValue(kDefaultLoops);
    if (dialog.exec() != QDialog::Accepted) {
        return 0;
    }
    return dialog.intValue();
}

// Tells the user why an export failed, or what they should know about a finished one.
bool Report(QWidget* parent, const sound::RenderResult& result) {
    if (result.status == sound::RenderStatus::Failed) {
        QMessageBox box(QMessageBox::Warning, kTitle, QString::fromStdString(result.error),
                        QMessageBox::Ok, parent);
        box.exec();
        return false;
    }
    if (result.Done() && !result.warning.empty()) {
        QMessageBox box(QMessageBox::Information, kTitle, QString::fromStdString(result.warning),
                        QMessageBox::Ok, parent);
        box.exec();
    }
    return result.Done();
}

}  // namespace

QString ProposedExportPath(const CBrevantaDoc& doc, const QString& suffix) {
    const QString pattern = QString::fromStdString(doc.GetPathName());
    if (pattern.isEmpty()) {
        return QString("Untitled.%1").arg(suffix);
    }
    const QFileInfo info(pattern);
    return info.absoluteDir().filePath(QString("%1.%2").arg(info.completeBaseName(), suffix));
}

bool ExportAudio(QWidget* parent, const CBrevantaDoc& doc, const AppSettings& settings) {
    const QString path = AskForFile(parent, "Export Audio", "WAV audio (*.wav)", "wav", doc);
    if (path.isEmpty() || !MayWriteOver(parent, path, doc)) {
        return false;
    }
    const int passes = AskForPasses(parent, "Export Audio");
    if (passes == 0) {
        return false;
    }
    sound::RenderOptions options;
    options.loops = passes;
    // The built-in synth's soundfont; when none is set the usual search finds one.
    options.soundfont = settings.Sound().soundfont.toStdString();
    options.soundfontSource = kSoundSettingsSource;
    options.keep = doc.GetPathName();
    return RenderAudioFile(parent, doc, std::move(options), path);
}

bool ExportMidi(QWidget* parent, const CBrevantaDoc& doc) {
    const QString path = AskForFile(parent, "Export MIDI", "MIDI files (*.mid *.midi)", "mid", doc);
    if (path.isEmpty() || !MayWriteOver(parent, path, doc)) {
        return false;
    }
    const int passes = AskForPasses(parent, "Export MIDI");
    if (passes == 0) {
        return false;
    }
    sound::ExportOptions options;
    options.loops = passes;
    options.keep = doc.GetPathName();
    return Report(parent, sound::ExportMidiFile(LockedCopy(doc), options, path.toStdString()));
}

bool RenderAudioFile(QWidget* parent, const CBrevantaDoc& doc, sound::RenderOptions options,
                     const QString& path) {
    // Written by the worker as it renders, read by the progress dialog.
    struct Progress {
        std::atomic<int> done{0};
        std::atomic<bool> cancel{false};
    };
    auto progress = std::make_shared<Progress>();
    options.progress = [progress](double done) {
        progress->done.store(
            static_cast<int>(std::lround(std::clamp(done, 0.0, 1.0) * kProgressSteps)));
        return !progress->cancel.load();
    };

    // The worker renders its own copy of the pattern: the window goes on using the document.
    sound::RenderResult result;
    {
        QProgressDialog dialog(QString("Rendering %1...").arg(QFileInfo(path).fileName()), "Cancel",
                               0, kProgressSteps, parent);
        dialog.setWindowTitle("Export Audio");
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setMinimumDuration(kShowProgressAfterMs);
        dialog.setValue(0);
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog,
                         [progress] { progress->cancel.store(true); });

        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&dialog, progress] {
            if (!dialog.wasCanceled()) {
                dialog.setValue(progress->done.load());
            }
        });
        poll.start(kProgressPollMs);

        std::thread worker([copy = LockedCopy(doc), options = std::move(options),
                            target = path.toStdString(), &result, &loop] {
            result = sound::RenderWavFile(copy, options, target);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        poll.stop();
    }
    // The progress dialog is gone, with the timer that would show it late, before any box.
    return Report(parent, result);
}

}  // namespace brevanta::gui
