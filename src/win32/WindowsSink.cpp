#include "WindowsSink.h"

namespace brevanta::win32 {

namespace {

// Takes every note and plays none, until the WinMM output takes its place.
class SilentSink : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t) override {}
    void Close() override {}
    SinkStatus Status() const override {
        return SinkStatus::Silent("no sound output in this build");
    }
};

}  // namespace

std::unique_ptr<MidiSink> MakeWindowsSink() {
    return std::make_unique<SilentSink>();
}

}  // namespace brevanta::win32
