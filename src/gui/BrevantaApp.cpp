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
        m_frame->PlaceOnScreen(screen->size(), screen->availableGeometry());
    }

    // After the view: its constructor resets the stop point and the bar length.
    if (!m_options.file.isEmpty() && !m_frame->OpenDocumentFile(m_options.file)) {
        return false;
    }
    m_frame->show();
    m_frame->setWindowTitle("Brevanta");
    return true;
}

void CBrevantaApp::ChangeSoundOutput(const SoundChoice& choice) {
    std::unique_ptr<MidiSink> sink = MakeOutput(choice, false);
    m_frame->Grid().View().GetMidiOutput().Reopen(sink.get());
    m_sink = std::move(sink);
}

}  // namespace brevanta::gui
