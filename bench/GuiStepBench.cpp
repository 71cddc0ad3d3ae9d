// The cost of one playback step in the real grid widget (advance, notes to the sink, the two
// column highlights, the repaint of the changed region) and of a complete repaint. Runs on
// whatever Qt platform is set (offscreen by default).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <cstdint>
#include <cstdlib>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "GridWidget.h"
#include "MidiSink.h"

namespace {

using namespace brevanta;

class CountingSink : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t message) override { benchmark::DoNotOptimize(message); }
    void Close() override {}
};

// Every box of both strips selected: each step sounds eight notes.
void FillPattern(CBrevantaDoc& doc) {
    for (int row : {kUpperStrip, kLowerStrip}) {
        for (int lane = 0; lane < kSlots; ++lane) {
            for (int column = 1; column <= kColumns; ++column) {
                doc.Box(row + lane, column) = 1;
            }
        }
    }
}

void BM_GuiStep(benchmark::State& state) {
    CBrevantaDoc doc;
    CountingSink sink;
    gui::GridWidget grid(doc, &sink);
    FillPattern(doc);
    grid.show();
    if (!QTest::qWaitForWindowExposed(&grid)) {
        state.SkipWithError("the grid was not shown");
        return;
    }
    grid.View().OnPlay();
    grid.Steps().Shutdown();  // the benchmark does the stepping, on this thread
    for (auto _ : state) {
        grid.View().OnTimer();
        // Paint what the step changed, now.
        QCoreApplication::sendPostedEvents(&grid, QEvent::UpdateRequest);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuiStep)->Unit(benchmark::kMicrosecond);

void BM_GuiFullRepaint(benchmark::State& state) {
    CBrevantaDoc doc;
    CountingSink sink;
    gui::GridWidget grid(doc, &sink);
    FillPattern(doc);
    grid.show();
    if (!QTest::qWaitForWindowExposed(&grid)) {
        state.SkipWithError("the grid was not shown");
        return;
    }
    for (auto _ : state) {
        // The whole grid drawn again from the document and put on the screen.
        grid.InvalidateView();
        grid.repaint();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuiFullRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
