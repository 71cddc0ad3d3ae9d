// Plays the every-step pattern in the real main window while the mouse moves over the grid,
// menus open and close and the grid is repainted whole now and then. Every note goes both to a
// recorder (the send times, against the grid of steps) and to the built-in synth with its file
// audio driver (the onsets, against the same grid).
//
// usage: gui_bench PATTERN SECONDS [WORK_DIR]
//        gui_bench --analyse RECORD_FILE WAV_FILE PERIOD_MS   (again, on a run's files)
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "AppSettings.h"
#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "FluidSynthSink.h"
#include "GridWidget.h"
#include "MainFrame.h"
#include "MidiOutput.h"
#include "Onsets.h"
#include "RecorderSink.h"
#include "TimingStats.h"

namespace {

using namespace brevanta;

// Sends every message to the recorder first (its time is the send time), then to the synth.
class TeeSink : public MidiSink {
  public:
    TeeSink(MidiSink& recorder, MidiSink& synth) : m_recorder(recorder), m_synth(synth) {}
    int Open() override {
        const int result = m_recorder.Open();
        return result != kMidiOpenOk ? result : m_synth.Open();
    }
    void Send(std::uint32_t message) override {
        m_recorder.Send(message);
        m_synth.Send(message);
    }
    void Close() override {
        m_synth.Close();
        m_recorder.Close();
    }
    void StepTime(std::chrono::steady_clock::time_point ideal) override {
        m_recorder.StepTime(ideal);
        m_synth.StepTime(ideal);
    }

  private:
    MidiSink& m_recorder;
    MidiSink& m_synth;
};

// The send times in the recorder file and the onsets in the synth's audio, against the grid.
int Analyse(const std::string& record, const std::string& wav, int period) {
    // Send times.
    std::ifstream in(record);
    std::vector<double> times;
    long long micros = 0;
    unsigned status = 0, note = 0, velocity = 0;
    while (in >> micros >> status >> note >> velocity) {
        times.push_back(static_cast<double>(micros) / 1000.0);
    }
    if (times.size() < 2) {
        std::cerr << "gui_bench: too few steps recorded\n";
        return 1;
    }
    const bench::GridFigures figures = bench::FitGrid(times, period);
    bench::PrintGrid("GUI send times", figures, period);

    // Onsets, on the steps that the send times place on the grid.
    std::vector<double> idealMs;
    for (double step : figures.step) {
        idealMs.push_back((step - figures.step.front()) * period);
    }
    double wavRate = 0;
    const std::vector<float> signal = bench::ReadWavLeft(wav, wavRate);
    const std::vector<float> shape =
        bench::NoteShape(wavRate, CMidiOutput::PackNoteOn(note, velocity));
    if (signal.empty() || shape.empty() || wavRate <= 0) {
        std::cerr << "gui_bench: cannot read " << wav << '\n';
        return 1;
    }
    const std::vector<double> errors = bench::OnsetErrors(
        signal, shape, wavRate, idealMs, sound::SynthOptions::kDefaultScheduleLatencyMs);
    double worst = 0;
    for (double value : errors) {
        worst = std::max(worst, std::fabs(value));
    }
    const double blockMs = sound::kSynthBlockFrames * 1000.0 / wavRate;
    std::printf("GUI synth onsets: %zu notes, synth at %.0f Hz\n", errors.size(), wavRate);
    bench::PrintFigure("onset error max (vs ideal + fixed latency)", worst, "ms", "<= 1 block",
                       worst <= blockMs);
    bench::PrintFigure("last onset error (drift)", errors.back(), "ms", "<= 1 block",
                       std::fabs(errors.back()) <= blockMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--analyse") {
        return Analyse(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (argc < 3) {
        std::cerr << "usage: gui_bench PATTERN SECONDS [WORK_DIR]\n";
        return 2;
    }
    const QString pattern = argv[1];
    const int seconds = std::atoi(argv[2]);
    const std::string dir = argc > 3 ? argv[3] : "/tmp";
    const std::string record = dir + "/gui-bench.rec";
    const std::string wav = dir + "/gui-bench.wav";

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The bench's own settings, not the user's.
    QApplication::setOrganizationName("Brevanta Bench");
    QApplication::setApplicationName("gui_bench");

    sound::RecorderSink recorder(record);
    sound::SynthOptions synthOptions;
    synthOptions.audioDriver = "file";
    synthOptions.audioFile = wav;
    sound::FluidSynthSink synth(
        synthOptions, [](const std::string& line) { std::cerr << "gui_bench: " << line << '\n'; });
    TeeSink tee(recorder, synth);

    gui::AppSettings settings;
    CBrevantaDoc doc;
    doc.OnNewDocument();
    auto frame = std::make_unique<gui::CMainFrame>(doc, &tee, settings);
    if (!frame->OpenDocumentFile(pattern)) {
        return 1;
    }
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get())) {
        std::cerr << "gui_bench: the window was not shown\n";
        return 1;
    }
    gui::GridWidget& grid = frame->Grid();
    const int period = StepPeriodMs(doc.m_tempo);

    // The disturbances: the pointer moves over the grid, a menu of the window opens and closes
    // again, and the whole grid is repainted at once.
    QTimer moves;
    QObject::connect(&moves, &QTimer::timeout, [&grid] {
        auto* random = QRandomGenerator::global();
        QTest::mouseMove(&grid,
                         QPoint(random->bounded(grid.width()), random->bounded(grid.height())));
    });
    long menus = 0;
    QTimer menuTimer;
    QObject::connect(&menuTimer, &QTimer::timeout, [&] {
        const auto actions = frame->menuBar()->actions();
        QMenu* menu = actions.isEmpty() ? nullptr : actions.front()->menu();
        if (!menu) {
            return;
        }
        ++menus;
        QTimer::singleShot(400, menu, [menu] { menu->close(); });
        menu->exec(frame->mapToGlobal(QPoint(10, 10)));  // its own event loop, as a user's
    });
    QTimer repaints;
    QObject::connect(&repaints, &QTimer::timeout, [&grid] { grid.repaint(); });

    moves.start(15);
    menuTimer.start(1500);
    repaints.start(700);
    grid.View().OnPlay();
    QTimer::singleShot(seconds * 1000, &app, [&] {
        moves.stop();
        menuTimer.stop();
        repaints.stop();
        grid.View().OnStop();
        // The synth has the last notes still to play.
        QTimer::singleShot(500, &app, [] { QApplication::quit(); });
    });
    QApplication::exec();
    const long dropped = grid.Steps().Dropped();
    frame.reset();  // closes the sinks

    std::printf(
        "GUI (%ld menus opened, pointer moving, whole repaints; %ld ticks dropped by the "
        "timer)\n",
        menus, dropped);
    return Analyse(record, wav, period);
}
