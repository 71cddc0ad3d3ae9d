#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "MidiSink.h"

namespace brevanta {

class CBrevantaDoc;
struct FileResult;

// General MIDI percussion note of each instrument index, in sorted-name order.
inline constexpr std::array<int, 16> kPercussionNotes = {36, 35, 49, 57, 50, 48, 43, 41,
                                                         47, 45, 46, 42, 51, 59, 38, 40};
inline constexpr std::array<std::string_view, 16> kInstrumentNames = {
    "Bass Drum1",    "Bass Drum2",    "Crash Cymbal 1", "Crash Cymbal 2",
    "High Tom 1",    "High Tom 2",    "Low Tom 1",      "Low Tom 2",
    "Mid Tom 1",     "Mid Tom 2",     "Open Hi-Hat 1",  "Open Hi-Hat 2",
    "Ride Cymbal 1", "Ride Cymbal 2", "Snare Drum 1",   "Snare Drum 2"};

// The text shown for a failed open, or empty for a code that has none.
std::string_view MidiOpenMessage(int result);

// The status in one line: "PulseAudio, 64 kHz, 10.0 ms buffer", the output alone where it has
// no rate, or the problem; empty when the sink says nothing.
std::string DescribeSinkStatus(const SinkStatus& status);

// Owns the connection to the MIDI sink for the lifetime of the view.
class CMidiOutput {
  public:
    using SorryFunction = std::function<void(const std::string&)>;
    using FailureFunction = std::function<void(const std::string&)>;

    // Opens the sink; a failure shows at most one message and leaves the output silent.
    CMidiOutput(MidiSink* sink, const SorryFunction& showSorry);
    ~CMidiOutput();
    CMidiOutput(const CMidiOutput&) = delete;
    CMidiOutput& operator=(const CMidiOutput&) = delete;

    static std::uint32_t PackNoteOn(int note, int velocity) {
        return 0x99u + static_cast<std::uint32_t>(note) * 0x100u +
               static_cast<std::uint32_t>(velocity) * 0x10000u;
    }

    // Closes the current sink and opens this one in its place, as at construction: a
    // failure shows its message and leaves the output silent. For a choice of output made
    // while the program runs; the caller keeps both sinks alive until this returns.
    void Reopen(MidiSink* sink);
    // The same for a sink whose Open() already ran elsewhere (a slow device opened on a
    // thread of its own while the window showed), with what it returned.
    void Adopt(MidiSink* sink, int openResult);

    // Told once, with the sink's reason, when an open sink stops taking notes (a recorder's
    // disk is full, say), on the thread that sent the note; again only after a reopen.
    void SetFailureFunction(FailureFunction onFailure) { m_onFailure = std::move(onFailure); }
    // Whether the open sink writes into this file (see MidiSink::WritesTo).
    bool WritesTo(const std::string& path) const { return m_open && m_sink->WritesTo(path); }

    void SendNoteOn(int note, int velocity);
    // While silent, notes are not sent.
    void SetSilent(bool silent) { m_silent = silent; }
    // Tells the sink when the step whose notes follow was due; the default time point ends
    // the step (see MidiSink::StepTime).
    void SetStepTime(std::chrono::steady_clock::time_point ideal);
    // Tells the sink that playback started, resumed or stopped (see MidiSink::Transport).
    void Transport(MidiTransport what, int stepPeriodMs);
    // The one way the output reports anything: a "Sorry" box through the host.
    void ShowSorryMessage(const std::string& text) const;
    // Sounds lane k's slot: nothing for an instrument index outside the table,
    // the velocity clamped to 0-127 so the message always holds valid data bytes.
    void SoundLane(const CBrevantaDoc& doc, int lane);
    bool IsOpen() const { return m_open; }
    // The open sink's own clock (see MidiSink::Clock), or null.
    StepClock* Clock() const { return m_open ? m_sink->Clock() : nullptr; }
    std::chrono::microseconds Latency() const {
        return m_open ? m_sink->Latency() : std::chrono::microseconds{};
    }
    // The sink's own account (see MidiSink::Status); empty without a sink.
    SinkStatus Status() const { return m_sink ? m_sink->Status() : SinkStatus{}; }

  private:
    void Open();
    void Opened(int result);

    MidiSink* m_sink;
    SorryFunction m_showSorry;
    FailureFunction m_onFailure;
    bool m_open = false;
    bool m_failureReported = false;
    bool m_silent = false;
};

// A pattern is never opened from the file the output writes into, nor saved over it: the
// refusal names the file, as a failed open or save does; success for any other file.
FileResult CheckOutputFile(const CMidiOutput& output, const std::string& path, bool saving);

}  // namespace brevanta
