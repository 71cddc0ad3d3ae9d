#include "SinkFactory.h"

// Placeholder until the sinks land: every choice is silent.
namespace brevanta::sound {

namespace {
class SilentSink : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t) override {}
    void Close() override {}
};
}  // namespace

std::unique_ptr<MidiSink> MakeSink(const SinkOptions&, std::string*) {
    return std::make_unique<SilentSink>();
}

}  // namespace brevanta::sound
