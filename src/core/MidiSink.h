#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "StepClock.h"

namespace brevanta {

// Result codes of MidiSink::Open, in the sense of the platform's MIDI open call.
enum MidiOpenResult : int {
    kMidiOpenOk = 0,
    kMidiOpenError = 1,          // anything unexpected
    kMidiOpenBadDevice = 2,      // no default device / no port
    kMidiOpenAllocated = 4,      // device busy
    kMidiOpenNoMemory = 7,       // WinMM's MMSYSERR_NOMEM
    kMidiOpenInvalidParam = 11,  // WinMM's MMSYSERR_INVALPARAM
    kMidiOpenNoDevice = 68,      // no synth / no output device at all
};

// The length of a MIDI message by its status byte: the real-time messages (clock, start,
// continue, stop) are one byte, program change, channel pressure, the time code quarter
// frame and song select two, the rest three.
inline int MidiMessageSize(std::uint32_t status) {
    status &= 0xFF;
    if (status >= 0xF6) {
        return 1;
    }
    if (status == 0xF1 || status == 0xF3 || (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) {
        return 2;
    }
    return 3;
}

// What playback's transport did, for a sink that sends MIDI clock: Play from the beginning,
// Play again after Pause, or Stop, Pause and the end point.
enum class MidiTransport { Start, Continue, Stop };

// What a sink plays through and how, or why it plays nothing: for the user to read.
struct SinkStatus {
    std::string output;     // what sounds: "PulseAudio", "JACK"...; empty when nothing does
    std::string driver;     // the audio driver that plays it ("pulseaudio", "jack"...), if any
    double rate = 0.0;      // the audio driver's samples per second; 0: not audio
    double bufferMs = 0.0;  // the audio driver's buffering
    // How often the server found the stream empty (its sound came too late to be heard);
    // -1 for an output that cannot tell.
    int underruns = -1;
    std::string problem;  // why nothing sounds (the server went away, no soundfont), or empty
    // The output is a file of the user's (a MIDI recording, the file audio driver's sound):
    // a problem is the file's, and says so by itself, without any MIDI device's words.
    bool fileOutput = false;

    static SinkStatus Playing(std::string output, double rate = 0.0, double bufferMs = 0.0) {
        SinkStatus status;
        status.output = std::move(output);
        status.rate = rate;
        status.bufferMs = bufferMs;
        return status;
    }
    static SinkStatus Silent(std::string problem) {
        SinkStatus status;
        status.problem = std::move(problem);
        return status;
    }
};

// Where note-on messages go: a synth, a MIDI port, a file, or nowhere.
class MidiSink {
  public:
    virtual ~MidiSink() = default;
    virtual int Open() = 0;
    // message packed low byte first: status, data 1, data 2.
    virtual void Send(std::uint32_t message) = 0;
    virtual void Close() = 0;
    // Why the sink stopped taking messages after it opened (a recorder's disk is full, say);
    // empty while it works.
    virtual std::string Failure() const { return {}; }
    // Whether the sink is writing into this file, by whatever name (a recorder's log): a
    // pattern must never be opened from it or saved over it.
    virtual bool WritesTo(const std::string& /*path*/) const { return false; }
    // Whether the sound server the sink plays through went away after it opened (the JACK
    // server shut down, the audio driver failed). Unlike a failure this stops nothing:
    // playback steps on without sound, and the sink has said so once through its reporter.
    virtual bool ServerLost() const { return false; }
    // What plays and how, or why nothing does (after a failed Open: its reason). Any thread.
    virtual SinkStatus Status() const { return {}; }
    // The notes sent from now on belong to the playback step due at this instant on the
    // steady clock; a sink that can schedule plays them at that time plus its fixed latency,
    // however late the step runs. The default time point (the clock's epoch) means "at once",
    // as for notes sent outside playback.
    virtual void StepTime(std::chrono::steady_clock::time_point /*ideal*/) {}
    // Whether a message sent with a time still to come (StepTime ahead of now) is held and
    // played at that time, as a JACK port's is; otherwise it leaves when it is sent.
    virtual bool PlaysAhead() const { return false; }
    // The clock of an output that keeps time itself (the synth's stream, a JACK server), on
    // which the steps' times are to fall; null for one on the steady clock. Lives as long as
    // the sink is open.
    virtual StepClock* Clock() { return nullptr; }
    // How long after its step's time a note is heard (the output's lead and buffering).
    virtual std::chrono::microseconds Latency() const { return {}; }
    // Playback started, resumed or stopped, with steps of this period. Told inside a step
    // (after StepTime), a stop comes at the end of that step; outside a step, at once.
    virtual void Transport(MidiTransport /*what*/, std::chrono::microseconds /*stepPeriod*/) {}
    // Waits until what was sent has sounded (a synth's scheduled notes and the sound its
    // server still holds), so that the program may end without cutting it off.
    virtual void Drain() {}
};

}  // namespace brevanta
