#pragma once

#include "MidiSink.h"

namespace brevanta::sound {

// The output None: takes every message and plays nothing.
class NullSink : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t) override {}
    void Close() override {}
    SinkStatus Status() const override { return SinkStatus::Silent("the output is None (silent)"); }
};

}  // namespace brevanta::sound
