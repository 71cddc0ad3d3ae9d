/*
 * Passes notes, step times and transport to a replaceable MIDI sink and turns its failures into
 * messages. Construction, Reopen and Adopt lead to Opened when there is a sink, and only there is
 * m_open set, so that flag implies a non-null sink and the calls that send or close are gated on
 * it. After a failed open the pointer stays, so Status still answers, but nothing is sent. Sinks
 * are closed here but not deleted; the caller owns them.
 */
#include "MidiOutput.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "BrevantaDoc.h"
#include "FileIo.h"

namespace brevanta {

namespace {

struct OpenMessage {
    int code;
    std::string_view text;
};

// Keyed by the platform's own open codes: a sink on the system's MIDI API passes them on as
// they come.
constexpr OpenMessage kOpenMessages[] = {
    {kMidiOpenError,
     "There was an unknown error opening the MIDI device.The application may not work."},
    {kMidiOpenBadDevice, "There is no default MIDI device.The application may not work."},
    {kMidiOpenAllocated, "Your default MIDI device is in use.The application may not work."},
    {kMidiOpenNoMemory,
     "There was a memory error while opening the MIDI device.The application may not work."},
    {kMidiOpenInvalidParam,
     "Invalid parameter passed to midiOutOpen().The application may not work."},
    {kMidiOpenNoDevice,
     "I can't find a MIDI device on your computer.The application may not work."},
};

}  // namespace

std::string_view MidiOpenMessage(int result) {
    for (const OpenMessage& message : kOpenMessages) {
        if (message.code == result) {
            return message.text;
        }
    }
    return {};
}

std::string DescribeSinkStatus(const SinkStatus& status) {
    if (!status.problem.empty()) {
        return status.problem;
    }
    // Without a name or a positive rate the figures are left out and the name alone, possibly
    // empty, is returned.
    if (status.output.empty() || status.rate <= 0.0) {
        return status.output;
    }
    char how[96];
    std::snprintf(how, sizeof how, ", %g kHz, %.1f ms buffer", status.rate / 1000.0,
                  status.bufferMs);
    std::string line = status.output + how;
    // A negative count adds nothing about underruns to the line.
    if (status.underruns == 0) {
        line += ", no underruns";
    } else if (status.underruns > 0) {
        line += ", " + std::to_string(status.underruns) +
                (status.underruns == 1 ? " underrun" : " underruns");
    }
    return line;
}

CMidiOutput::CMidiOutput(MidiSink* sink, const SorryFunction& showSorry)
    : m_sink(sink), m_showSorry(showSorry) {
    Open();
}

void CMidiOutput::Reopen(MidiSink* sink) {
    if (m_open) {
        m_sink->Close();
        // Cleared before the new open, which may fail or have no sink at all; a flag left set
        // would let notes through to a sink that is not open.
        m_open = false;
    }
    m_sink = sink;
    Open();
}

// Only applies the result and does not call the sink's Open again; with a null sink openResult is
// ignored and the output stays silent.
void CMidiOutput::Adopt(MidiSink* sink, int openResult) {
    if (m_open) {
        m_sink->Close();
        m_open = false;
    }
    m_sink = sink;
    m_failureReported = false;
    if (m_sink) {
        Opened(openResult);
    }
}

void CMidiOutput::Open() {
    m_failureReported = false;
    if (m_sink) {
        Opened(m_sink->Open());
    }
}

void CMidiOutput::Opened(int result) {
    if (result == kMidiOpenOk) {
        m_open = true;
        return;
    }
    const SinkStatus status = m_sink->Status();
    std::string reason = status.problem;
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        // Reached only with a non-empty reason, which back() needs: "disk full" becomes "Disk
        // full."
        reason += reason.back() == '.' ? "" : ".";
    }
    // A file that cannot be written is no MIDI device: its own reason is the whole message.
    if (status.fileOutput && !reason.empty()) {
        ShowSorryMessage(reason);
        return;
    }
    std::string_view text = MidiOpenMessage(result);
    if (!text.empty()) {
        // The platform's words, then the real reason beneath them: a missing soundfont is not
        // "no MIDI device".
        ShowSorryMessage(std::string(text) + (reason.empty() ? "" : "\n\n" + reason));
    }
}

void CMidiOutput::ShowSorryMessage(const std::string& text) const {
    if (m_showSorry) {
        m_showSorry(text);
    }
}

CMidiOutput::~CMidiOutput() {
    if (m_open) {
        m_sink->Close();
    }
}

void CMidiOutput::SendNoteOn(int note, int velocity) {
    if (!m_open || m_silent) {
        return;
    }
    // Note 36 at velocity 100 packs to 0x642499: the status byte lowest, then the note, then the
    // velocity.
    m_sink->Send(PackNoteOn(note, velocity));
    // The sink is asked after each note until it gives a failure. The flag is set before the
    // callback, so a note sent from inside it does not report again.
    if (!m_failureReported) {
        std::string failure = m_sink->Failure();
        if (!failure.empty()) {
            m_failureReported = true;
            if (m_onFailure) {
                m_onFailure(failure);
            }
        }
    }
}

void CMidiOutput::SetStepTime(std::chrono::steady_clock::time_point ideal) {
    if (m_open) {
        m_sink->StepTime(ideal);
    }
}

void CMidiOutput::Transport(MidiTransport what, int stepPeriodMs) {
    if (m_open) {
        m_sink->Transport(what, std::chrono::milliseconds(stepPeriodMs));
    }
}

void CMidiOutput::SoundLane(const CBrevantaDoc& doc, int lane) {
    int instrument = doc.m_instruments[lane];
    if (instrument < 0 || instrument >= static_cast<int>(kPercussionNotes.size())) {
        return;
    }
    double volume = doc.m_volumes[lane];
    // Clamped while still a double, since converting an out-of-range double to int is undefined;
    // NaN is tested first because the clamp would not catch it. 99.7 gives 99, 300 gives 127 and
    // -5 gives 0.
    int velocity =
        std::isnan(volume) ? 0 : static_cast<int>(std::clamp(std::trunc(volume), 0.0, 127.0));
    SendNoteOn(kPercussionNotes[instrument], velocity);
}

// A closed output conflicts with no file, as WritesTo is false then; saving only picks the wording
// of the refusal.
FileResult CheckOutputFile(const CMidiOutput& output, const std::string& path, bool saving) {
    if (!output.WritesTo(path)) {
        return FileResult::Success();
    }
    const std::string reason = "the MIDI recorder is writing its notes into it";
    return saving ? SaveFailure(path, reason) : OpenFailure(path, reason);
}

}  // namespace brevanta
