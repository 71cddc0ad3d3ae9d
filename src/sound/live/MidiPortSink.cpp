#include "MidiPortSink.h"

#include "DeviceLogging.h"

#include "JackWatch.h"

#include <RtMidi.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

#ifdef BREVANTA_HAVE_JACK
#include "JackMidiSink.h"
#endif

namespace brevanta::sound {

namespace {

const char* const kClientName = "Brevanta";

// RtMidi prints its errors on std::cerr before it throws, and reports some failures to
// start only there; keep them off the terminal and at hand.
class CerrMuffle {
  public:
    CerrMuffle() : m_old(std::cerr.rdbuf(m_buffer.rdbuf())) {}
    ~CerrMuffle() { std::cerr.rdbuf(m_old); }
    CerrMuffle(const CerrMuffle&) = delete;
    CerrMuffle& operator=(const CerrMuffle&) = delete;

    std::string Take() {
        std::string text = m_buffer.str();
        m_buffer.str({});
        return text;
    }

  private:
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

void KeepRtMidiError(RtMidiError::Type type, const std::string& text, void* data) {
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) {
        *static_cast<std::string*>(data) = text;
    }
}

void IgnoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// RtMidi's texts start with the function that failed ("MidiOutAlsa::initialize: ...").
std::string Trimmed(std::string text) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    std::size_t colon = text.find(": ");
    if (colon != std::string::npos && text.substr(0, colon).find("::") != std::string::npos) {
        text.erase(0, colon + 2);
    }
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct ApiPorts {
    std::unique_ptr<RtMidiOut> out;
    std::vector<MidiPortInfo> ports;
};

// One RtMidiOut per compiled API. We walk the APIs ourselves because RtMidi's own choice
// gives up at the first API that fails to start (ALSA without a sequencer), and never
// opens an API that lists no port (opening a port on a JACK without server crashes).
std::vector<ApiPorts> OpenApis(std::vector<std::string>* problems) {
    std::vector<ApiPorts> result;
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    CerrMuffle muffle;
    for (RtMidi::Api api : apis) {
        std::string display = RtMidi::getApiDisplayName(api);
        // RtMidi's JACK client would wait for ever on a server that is there but does not run.
        if (api == RtMidi::UNIX_JACK && JackWatch::ServerRate() < 0) {
            problems->push_back(display + ": " + JackWatch::NoAnswer());
            continue;
        }
        ApiPorts entry;
        try {
            entry.out = std::make_unique<RtMidiOut>(api, kClientName);
        } catch (const RtMidiError& e) {
            muffle.Take();
            problems->push_back(display + ": " + Trimmed(e.getMessage()));
            continue;
        }
        // JACK without a server only warns; asking it for ports would retry and leak.
        if (std::string warning = muffle.Take(); !warning.empty()) {
            problems->push_back(display + ": " + Trimmed(warning));
            continue;
        }
        std::string warning;
        entry.out->setErrorCallback([](RtMidiError::Type, const std::string& text,
                                       void* data) { *static_cast<std::string*>(data) = text; },
                                    &warning);
        unsigned count = entry.out->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            entry.ports.push_back({display, i, entry.out->getPortName(i)});
        }
        entry.out->setErrorCallback(IgnoreRtMidiError, nullptr);
        if (count == 0) {
            problems->push_back(display + ": " +
                                (warning.empty() ? "no output port" : Trimmed(warning)));
        }
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace

MidiPortList ListMidiPorts() {
    QuietSoundLibraries();
    MidiPortList list;
    for (ApiPorts& api : OpenApis(&list.problems)) {
        list.ports.insert(list.ports.end(), api.ports.begin(), api.ports.end());
    }
    return list;
}

int MatchMidiPort(const std::vector<MidiPortInfo>& ports, const std::string& name) {
    const int count = static_cast<int>(ports.size());
    for (int i = 0; i < count; ++i) {
        if (ports[i].name == name) {
            return i;
        }
    }
    // A number before a part of a name: "1" is a part of most ALSA port names.
    if (!name.empty() && name.size() < 9 &&
        std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
        int index = std::stoi(name);
        return index < count ? index : -1;
    }
    std::string wanted = Lower(name);
    for (int i = 0; i < count; ++i) {
        if (Lower(ports[i].name).find(wanted) != std::string::npos) {
            return i;
        }
    }
    return -1;
}

MidiPortSink::MidiPortSink(std::string portName, Reporter report)
    : m_portName(std::move(portName)), m_report(std::move(report)) {}

MidiPortSink::~MidiPortSink() {
    Close();
}

int MidiPortSink::Fail(int code, const std::string& reason) {
    m_out.reset();
    m_lastError = reason;
    if (m_report) {
        m_report("MIDI port: " + reason);
    }
    return code;
}

int MidiPortSink::Open() {
    Close();
    m_lastError.clear();
    QuietSoundLibraries();
    std::vector<std::string> problems;
    std::vector<ApiPorts> apis = OpenApis(&problems);

    std::vector<MidiPortInfo> all;
    for (const ApiPorts& api : apis) {
        all.insert(all.end(), api.ports.begin(), api.ports.end());
    }
    if (all.empty()) {
        std::string why;
        for (const std::string& problem : problems) {
            why += (why.empty() ? " (" : "; ") + problem;
        }
        return Fail(kMidiOpenBadDevice, "no MIDI output port" + (why.empty() ? "" : why + ")"));
    }
    int chosen = m_portName.empty() ? 0 : MatchMidiPort(all, m_portName);
    if (chosen < 0) {
        return Fail(kMidiOpenBadDevice, "no MIDI output port matches '" + m_portName + "'");
    }
    const MidiPortInfo port = all[static_cast<std::size_t>(chosen)];
#ifdef BREVANTA_HAVE_JACK
    if (port.api == RtMidi::getApiDisplayName(RtMidi::UNIX_JACK)) {
        // RtMidi writes every message at the start of its period: notes would be up to a
        // period off the step grid. A JACK client of our own places them on their frames.
        apis.clear();
        auto sink = std::make_unique<JackMidiSink>(port.name, m_report);
        const int code = sink->Open();
        if (code != kMidiOpenOk) {
            m_lastError = sink->LastError();
            return code;
        }
        m_jack = std::move(sink);
        m_openedName = port.name;
        return kMidiOpenOk;
    }
#endif
    for (ApiPorts& api : apis) {
        if (!api.ports.empty() && api.ports.front().api == port.api) {
            m_out = std::move(api.out);
            break;
        }
    }
    m_rtError.clear();
    m_out->setErrorCallback(KeepRtMidiError, &m_rtError);
    {
        CerrMuffle muffle;
        m_out->openPort(port.index, kClientName);
    }
    if (!m_rtError.empty() || !m_out->isPortOpen()) {
        return Fail(kMidiOpenError, "cannot open " + port.name +
                                        (m_rtError.empty() ? "" : ": " + Trimmed(m_rtError)));
    }
    m_openedName = port.name;
    return kMidiOpenOk;
}

bool MidiPortSink::ServerLost() const {
    return m_jack && m_jack->ServerLost();
}

void MidiPortSink::StepTime(std::chrono::steady_clock::time_point ideal) {
    if (m_jack) {
        m_jack->StepTime(ideal);
    }
}

bool MidiPortSink::PlaysAhead() const {
    return m_jack && m_jack->PlaysAhead();
}

void MidiPortSink::Transport(MidiTransport what, std::chrono::microseconds stepPeriod) {
    if (m_jack) {
        m_jack->Transport(what, stepPeriod);
    }
}

void MidiPortSink::Send(std::uint32_t message) {
    if (m_jack) {
        m_jack->Send(message);
        return;
    }
    if (!m_out) {
        return;
    }
    const unsigned char bytes[3] = {static_cast<unsigned char>(message & 0xFF),
                                    static_cast<unsigned char>((message >> 8) & 0xFF),
                                    static_cast<unsigned char>((message >> 16) & 0xFF)};
    m_out->sendMessage(bytes, static_cast<std::size_t>(MidiMessageSize(message)));
}

void MidiPortSink::Close() {
    m_jack.reset();
    if (m_out) {
        m_out->closePort();
        m_out.reset();
    }
    m_openedName.clear();
}

}  // namespace brevanta::sound
