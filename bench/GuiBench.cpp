// Plays the every-step pattern in the real main window while the mouse moves over the grid,
// menus open and close and the grid is repainted whole now and then. Every note goes both to a
// recorder (the send times, against the grid of steps) and to the built-in synth with its file
// audio driver (the onsets, against the same grid).
//
// usage: gui_bench PATTERN SECONDS [WORK_DIR]
//        gui_bench --analyse RECORD_FILE WAV_FILE PERIOD_MS   (again, on a run's files)
#include <sys/resource.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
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
#include "ThreadPriority.h"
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
int Analyse(const std::string& record, const std::string& wav, int period, bool busy = false) {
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
    if (busy) {
        bench::PrintGrid("GUI send times, busy desktop", figures, period, 0.5, 2.0);
    } else {
        bench::PrintGrid("GUI send times", figures, period);
    }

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

// CPU time of this process so far (every thread), in seconds.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Closes whatever modal dialog is open now.
void CloseModal() {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
    }
}

}  // namespace

// Modes: the default one (menus, synthetic pointer moves, whole repaints), --busy (the real
// pointer moving over the grid, and the Open dialog, the About box and Sound Output opening and
// closing in turn, on a desktop whose CPUs are kept busy from outside) and --idle (nothing but
// playback, for the CPU time it costs; the recorder alone takes the notes).
int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--analyse") {
        return Analyse(argv[2], argv[3], std::atoi(argv[4]));
    }
    std::string mode;
    int first = 1;
    if (argc > 1 && (std::string(argv[1]) == "--busy" || std::string(argv[1]) == "--idle")) {
        mode = argv[1];
        first = 2;
    }
    if (argc < first + 2) {
        std::cerr << "usage: gui_bench [--busy|--idle] PATTERN SECONDS [WORK_DIR]\n";
        return 2;
    }
    const QString pattern = argv[first];
    const int seconds = std::atoi(argv[first + 1]);
    const std::string dir = argc > first + 2 ? argv[first + 2] : "/tmp";
    const std::string record = dir + "/gui-bench.rec";
    const std::string wav = dir + "/gui-bench.wav";
    const bool idle = mode == "--idle";
    const bool busy = mode == "--busy";

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The bench's own settings, not the user's.
    QApplication::setOrganizationName("Brevanta Bench");
    QApplication::setApplicationName("gui_bench");

    sound::RecorderSink recorder(record);
    sound::SynthOptions synthOptions;
    synthOptions.audioDriver = "file";
    synthOptions.audioFile = wav;
    std::unique_ptr<sound::FluidSynthSink> synth;
    std::unique_ptr<TeeSink> tee;
    MidiSink* sink = &recorder;
    if (!idle) {
        synth = std::make_unique<sound::FluidSynthSink>(synthOptions, [](const std::string& line) {
            std::cerr << "gui_bench: " << line << '\n';
        });
        tee = std::make_unique<TeeSink>(recorder, *synth);
        sink = tee.get();
    }

    gui::AppSettings settings;
    CBrevantaDoc doc;
    doc.OnNewDocument();
    auto frame = std::make_unique<gui::CMainFrame>(doc, sink, settings);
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

    // The default disturbances: the pointer moves over the grid, a menu of the window opens
    // and closes again, and the whole grid is repainted at once.
    QTimer moves;
    QObject::connect(&moves, &QTimer::timeout, [&grid, busy] {
        auto* random = QRandomGenerator::global();
        const QPoint at(random->bounded(grid.width()), random->bounded(grid.height()));
        if (busy) {
            QCursor::setPos(grid.mapToGlobal(at));  // the X server's own pointer
        } else {
            QTest::mouseMove(&grid, at);
        }
    });
    long menus = 0;
    QTimer menuTimer;
    QObject::connect(&menuTimer, &QTimer::timeout, [&] {
        if (busy) {
            // The dialogs in turn, each closed again after a while from inside its own loop.
            QTimer::singleShot(700, &app, [] { CloseModal(); });
            switch (menus++ % 3) {
                case 0:
                    frame->OnFileOpen();
                    break;
                case 1:
                    frame->OnAppAbout();
                    break;
                default:
                    frame->OnSoundOutput();
                    break;
            }
            return;
        }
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

    if (!idle) {
        moves.start(15);
        menuTimer.start(busy ? 2000 : 1500);
    }
    if (mode.empty()) {
        repaints.start(700);
    }
    {
        const ViewLock::Hold hold(doc.Lock());
        grid.View().OnPlay();
    }
    const double cpuAtPlay = CpuSeconds();
    double cpuPlayed = 0;
    QTimer::singleShot(seconds * 1000, &app, [&] {
        cpuPlayed = CpuSeconds() - cpuAtPlay;
        moves.stop();
        menuTimer.stop();
        repaints.stop();
        {
            const ViewLock::Hold hold(doc.Lock());
            grid.View().OnStop();
        }
        // The synth has the last notes still to play.
        QTimer::singleShot(500, &app, [] { QApplication::quit(); });
    });
    QApplication::exec();
    const long long dropped = grid.Steps().Dropped();
    const Sequencer::Delays worst = grid.Steps().Worst();
    frame.reset();  // closes the sinks
    tee.reset();
    synth.reset();

    std::printf("GUI playback thread: %s\n",
                brevanta::StepPriorityName(brevanta::LastStepPriority()));
    if (idle) {
        const double share = 100.0 * cpuPlayed / std::max(1, seconds);
        std::printf("GUI, window idle: %.1f ms of CPU time per second of playback\n", 10.0 * share);
        bench::PrintFigure("CPU time per second of playback", share, "%", "< 1 % of a core",
                           share < 1.0);
        return 0;
    }
    std::printf("GUI (%ld %s opened, pointer moving%s; %lld steps dropped by the sequencer)\n",
                menus, busy ? "dialogs" : "menus", busy ? "" : ", whole repaints", dropped);
    const auto ms = [](Sequencer::Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::printf(
        "  sequencer thread: woke at most %.3f ms late; waited at most %.3f ms for the "
        "lock\n",
        ms(worst.wake), ms(worst.lock));
    return Analyse(record, wav, period, busy);
}
