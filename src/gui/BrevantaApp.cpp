#include "BrevantaApp.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <cstdlib>

#include "GridWidget.h"
#include "MainFrame.h"

namespace brevanta::gui {

CBrevantaApp::CBrevantaApp(StartOptions options) : m_options(std::move(options)) {}

CBrevantaApp::~CBrevantaApp() = default;

std::unique_ptr<MidiSink> CBrevantaApp::MakeOutput(const SoundChoice& choice,
                                                   bool commandLineWins) {
    sound::SinkOptions options = m_options.sink;
    if (!commandLineWins || options.midiOut.empty()) {
        options.midiOut = choice.midiOut.toStdString();
    }
    // BREVANTA_SOUNDFONT, like --soundfont, is for this run and comes before the setting.
    if (!commandLineWins || (options.soundfont.empty() && !std::getenv("BREVANTA_SOUNDFONT"))) {
        options.soundfont = choice.soundfont.toStdString();
    }
    options.bufferMs = choice.bufferMs;
    if (!commandLineWins || options.audioDriver.empty()) {
        options.audioDriver = choice.audioDriver.toStdString();
    }
    options.midiClock = options.midiClock || choice.midiClock;
    // A server that goes away is told once, in a notice that does not stop the window.
    const sound::Reporter report = options.report;
    options.report = [this, report](const std::string& line) {
        if (report) {
            report(line);
        }
        if (line.find(sound::kServerWentAway) != std::string::npos) {
            QMetaObject::invokeMethod(
                this, [this, line] { ShowServerNotice(QString::fromStdString(line)); },
                Qt::QueuedConnection);
        }
    };
    std::string error;
    std::unique_ptr<MidiSink> sink = sound::MakeSink(options, &error);
    if (!sink) {
        QMessageBox box(QMessageBox::NoIcon, "Sorry", QString::fromStdString(error),
                        QMessageBox::Ok, m_frame && m_frame->isVisible() ? m_frame.get() : nullptr);
        box.exec();
    }
    return sink;
}

bool CBrevantaApp::InitInstance() {
    m_doc.OnNewDocument();
    m_sink = MakeOutput(m_settings.Sound(), true);

    // The frame makes the view, which opens the output: its "Sorry" shows before the window.
    m_frame = std::make_unique<CMainFrame>(m_doc, m_sink.get(), m_settings);
    connect(m_frame.get(), &CMainFrame::soundOutputChosen, this,
            [this](const SoundChoice& choice) { ChangeSoundOutput(choice); });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_frame->PlaceOnScreen(screen->size());
    }

    // After the view: its constructor resets the stop point and the bar length.
    if (!m_options.file.isEmpty() && !m_frame->OpenDocumentFile(m_options.file)) {
        return false;
    }
    m_frame->show();
    m_frame->setWindowTitle("Brevanta");
    return true;
}

void CBrevantaApp::ShowServerNotice(const QString& line) {
    if (!m_frame) {
        return;
    }
    // One notice at a time, whatever comes meanwhile; modeless, so playback and editing go on.
    if (m_notice) {
        return;
    }
    auto* notice =
        new QMessageBox(QMessageBox::Information, "Sound", line, QMessageBox::Ok, m_frame.get());
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(false);
    notice->show();
    m_notice = notice;
}

void CBrevantaApp::ChangeSoundOutput(const SoundChoice& choice) {
    std::unique_ptr<MidiSink> sink = MakeOutput(choice, false);
    m_frame->Grid().View().GetMidiOutput().Reopen(sink.get());
    m_sink = std::move(sink);
}

}  // namespace brevanta::gui
