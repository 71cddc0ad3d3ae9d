/*
 * Finds a MIDI input port by name or number, opens it through RtMidi and feeds its messages to a
 * MidiClockFollower. While the port is open two threads work on the follower, RtMidi's callback
 * with messages and a watch thread that ticks it so that silence is noticed too; m_feed keeps them
 * apart. Open builds the follower before either can reach it, and Close stops both. The follower
 * outlives Close, so the status queries go on answering with its last state.
 */
#include "RtMidiClockIn.h"

#include <RtMidi.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <vector>

namespace brevanta::sync {

namespace {

double SteadyNs() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void IgnoreError(RtMidiError::Type, const std::string&, void*) {}

// RtMidi writes its errors on std::cerr before it throws: they are the reason we give, and the
// terminal is no place for them.
class QuietCerr {
  public:
    QuietCerr() : m_old(std::cerr.rdbuf(m_kept.rdbuf())) {}
    ~QuietCerr() { std::cerr.rdbuf(m_old); }
    QuietCerr(const QuietCerr&) = delete;
    QuietCerr& operator=(const QuietCerr&) = delete;

  private:
    // Declared before m_old, whose initializer already takes this buffer.
    std::ostringstream m_kept;
    std::streambuf* m_old;
};

// "MidiInAlsa::initialize: error creating ..." without the function that said it.
std::string Reason(std::string text) {
    const auto colon = text.find(": ");
    // Cut only when the part before the first ": " holds a "::"; "error: busy" stays whole.
    if (colon != std::string::npos && text.substr(0, colon).find("::") != std::string::npos) {
        text.erase(0, colon + 2);
    }
    return text;
}

}  // namespace

RtMidiClockIn::RtMidiClockIn(int api, std::string port, MidiClockFollower::Settings settings)
    : m_api(api), m_port(std::move(port)), m_settings(settings) {}

RtMidiClockIn::~RtMidiClockIn() {
    Close();
}

bool RtMidiClockIn::Open(std::string* why) {
    Close();
    QuietCerr quiet;
    try {
        m_in = std::make_unique<RtMidiIn>(static_cast<RtMidi::Api>(m_api), "brevanta-clock-in");
    } catch (const RtMidiError& e) {
        *why = Reason(e.getMessage());
        return false;
    }
    // From here RtMidi hands errors to this callback instead of throwing, so a failed openPort
    // shows in isPortOpen below.
    m_in->setErrorCallback(IgnoreError, nullptr);
    const unsigned count = m_in->getPortCount();
    unsigned chosen = count;
    // An exact name wins over a part of one, and both over a number: "2" takes a port called
    // "Synth 2" before it is read as index 2. While chosen equals count, nothing is found yet.
    for (unsigned i = 0; i < count && chosen == count; ++i) {
        if (m_in->getPortName(i) == m_port) {
            chosen = i;
        }
    }
    for (unsigned i = 0; i < count && chosen == count; ++i) {
        if (m_port.empty() || m_in->getPortName(i).find(m_port) != std::string::npos) {
            chosen = i;
        }
    }
    if (chosen == count && !m_port.empty() &&
        m_port.find_first_not_of("0123456789") == std::string::npos) {
        chosen = static_cast<unsigned>(std::stoul(m_port));
    }
    // Also catches a number past the last port: with 3 ports, "3" is refused.
    if (chosen >= count) {
        *why = m_port.empty() ? "no MIDI input port" : "no MIDI input port named " + m_port;
        m_in.reset();
        return false;
    }
    m_portName = m_in->getPortName(chosen);
    m_follower = std::make_unique<MidiClockFollower>(Timeline::SteadyNanoseconds, 1e9, m_portName,
                                                     m_settings);
    m_first = true;
    // Clocks are what we want; system exclusive and active sensing are not.
    m_in->ignoreTypes(true, false, true);
    // Set before the port opens, so that no message lands in RtMidi's own queue instead.
    m_in->setCallback(
        [](double delta, std::vector<unsigned char>* message, void* data) {
            static_cast<RtMidiClockIn*>(data)->OnMessage(delta, message->data(), message->size());
        },
        this);
    m_in->openPort(chosen, "clock_in");
    if (!m_in->isPortOpen()) {
        *why = "cannot open " + m_portName;
        m_in.reset();
        return false;
    }
    m_closing = false;
    m_watch = std::thread([this] {
        while (!m_closing.load()) {
            {
                std::lock_guard<std::mutex> lock(m_feed);
                m_follower->Tick(SteadyNs());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    return true;
}

void RtMidiClockIn::Close() {
    m_closing = true;
    // The watch is joined first, which can take one sleep of 20 ms; a std::thread destroyed or
    // assigned to while joinable would end the program.
    if (m_watch.joinable()) {
        m_watch.join();
    }
    if (m_in) {
        m_in->cancelCallback();
        m_in->closePort();
        m_in.reset();
    }
}

void RtMidiClockIn::OnMessage(double delta, const unsigned char* bytes, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_feed);
    if (m_first) {
        m_time = SteadyNs();
        m_first = false;
    } else {
        // RtMidi's delta is in seconds: 0.02 adds 20,000,000 ns, keeping m_time on the timeline
        // Tick is given.
        m_time += delta * 1e9;
    }
    m_follower->Feed(bytes, size, m_time);
}

SyncSnapshot RtMidiClockIn::Snapshot() const {
    return m_follower ? m_follower->Snapshot() : SyncSnapshot{};
}

std::optional<SyncRequest> RtMidiClockIn::TakeRequest() {
    return m_follower ? m_follower->TakeRequest() : std::nullopt;
}

std::string RtMidiClockIn::StatusText() const {
    return m_follower ? m_follower->StatusText() : "MIDI clock: no port " + m_port;
}

}  // namespace brevanta::sync
