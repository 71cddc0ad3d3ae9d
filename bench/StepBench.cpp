#include <benchmark/benchmark.h>

#include <cstdint>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "MidiSink.h"
#include "ViewHost.h"

namespace {

using namespace brevanta;

class CountingSink : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t message) override { benchmark::DoNotOptimize(message); }
    void Close() override {}
};

// One playback step on a pattern with every box of both strips selected, so that each
// step sounds eight notes and moves the column highlight over a full column.
void BM_Step(benchmark::State& state) {
    CBrevantaDoc doc;
    NullViewHost host;
    CountingSink sink;
    CBrevantaView view(doc, host, &sink);
    for (int row : {kUpperStrip, kLowerStrip}) {
        for (int lane = 0; lane < kSlots; ++lane) {
            for (int column = 1; column <= kColumns; ++column) {
                doc.Box(row + lane, column) = 1;
            }
        }
    }
    doc.AddRepeat(1, 3, 2);
    view.OnDraw();
    view.OnPlay();
    for (auto _ : state) {
        view.OnTimer();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Step);

}  // namespace

BENCHMARK_MAIN();
