/*
 * Plays MIDI messages through a WinMM output device. Open turns the configured text into a device
 * number and opens it, and Send and Drain do nothing while no device is open. A failed Open leaves
 * its reason in m_problem, which Status reports ahead of the device name.
 */
#include "WinMmSink.h"

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <thread>

namespace brevanta::winmm {

namespace {

// How long a drum's sound lasts after its note-on, a crash cymbal's the longest.
constexpr auto kRing = std::chrono::seconds(2);

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With -1 as length the size counts the terminator: 0 is a failure, 1 an empty text, and
    // "Piano" gives 6, cut to 5 below.
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
    // of non-ASCII UTF-8 can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int OpenResultOf(MMRESULT result, bool mapper) {
    switch (result) {
        case MMSYSERR_NOERROR:
            return kMidiOpenOk;
        case MMSYSERR_BADDEVICEID:
            return kMidiOpenBadDevice;
        case MMSYSERR_ALLOCATED:
            return kMidiOpenAllocated;
        case MMSYSERR_NOMEM:
            return kMidiOpenNoMemory;
        case MMSYSERR_INVALPARAM:
            return kMidiOpenInvalidParam;
        case MIDIERR_NODEVICE:
            return kMidiOpenNoDevice;
        case MIDIERR_INVALIDSETUP:
            return mapper ? kMidiOpenNoDevice : kMidiOpenError;
        default:
            return kMidiOpenError;
    }
}

}  // namespace

std::vector<WinMmPort> ListWinMmPorts() {
    std::vector<WinMmPort> ports;
    const UINT count = midiOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSW caps{};
        if (midiOutGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR) {
            // Keeps the device number beside the name, because a skipped device makes list
            // positions and device numbers differ.
            ports.push_back({id, Utf8(caps.szPname)});
        }
    }
    return ports;
}

int MatchWinMmPort(const std::vector<WinMmPort>& ports, const std::string& name) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].name == name) {
            return static_cast<int>(i);
        }
    }
    if (!name.empty() && std::all_of(name.begin(), name.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        // The length limit keeps stoul within range; longer numbers count as past the end. With
        // three ports "2" gives index 2 and "3" gives -1, without going on to the search by part
        // of a name.
        const std::size_t number = name.size() < 6 ? std::stoul(name) : ports.size();
        return number < ports.size() ? static_cast<int>(number) : -1;
    }
    const std::string part = Lower(name);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // An empty text would be found in every name, so it is made to match none.
        if (!part.empty() && Lower(ports[i].name).find(part) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string WinMmErrorText(unsigned result) {
    wchar_t text[MAXERRORLENGTH] = {};
    if (midiOutGetErrorTextW(result, text, MAXERRORLENGTH) != MMSYSERR_NOERROR || !text[0]) {
        return "WinMM error " + std::to_string(result);
    }
    return Utf8(text);
}

WinMmSink::WinMmSink(std::string device, sound::Reporter report)
    : m_device(std::move(device)), m_report(std::move(report)) {}

WinMmSink::~WinMmSink() {
    Close();
}

int WinMmSink::Fail(int code, const std::string& reason) {
    {
        // The lock ends before the reporter runs, so a reporter that calls Status does not
        // deadlock.
        const std::lock_guard lock(m_mutex);
        m_problem = reason;
    }
    if (m_report) {
        m_report(reason);
    }
    return code;
}

int WinMmSink::Open() {
    // Lets go of a device from an earlier Open first, so that its handle is not lost when m_out is
    // set again.
    Close();
    {
        const std::lock_guard lock(m_mutex);
        m_problem.clear();
        m_name.clear();
    }
    const bool mapper = m_device.empty();
    UINT id = MIDI_MAPPER;
    std::string name = "the MIDI mapper";
    if (!mapper) {
        const std::vector<WinMmPort> ports = ListWinMmPorts();
        if (ports.empty()) {
            return Fail(kMidiOpenBadDevice,
                        m_device == kFirstDevice
                            ? std::string("no MIDI output device")
                            : "no MIDI output device matches '" + m_device + "' (there is none)");
        }
        // Index 0 exists here, since an empty list has already returned.
        const int index = m_device == kFirstDevice ? 0 : MatchWinMmPort(ports, m_device);
        if (index < 0) {
            return Fail(kMidiOpenBadDevice, "no MIDI output device matches '" + m_device + "'");
        }
        id = ports[static_cast<std::size_t>(index)].id;
        name = ports[static_cast<std::size_t>(index)].name;
    }
    HMIDIOUT out = nullptr;
    const MMRESULT result = midiOutOpen(&out, id, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        std::string reason = "cannot open " + name + ": " + WinMmErrorText(result);
        if (midiOutGetNumDevs() == 0) {
            reason += " (this system has no MIDI output device)";
        }
        return Fail(OpenResultOf(result, mapper), reason);
    }
    m_out = out;
    // Forgets the messages of an earlier device, so Drain does not wait for them.
    m_lastSent.store(0);
    const std::lock_guard lock(m_mutex);
    m_name = mapper ? "Windows MIDI mapper" : name;
    return kMidiOpenOk;
}

void WinMmSink::Send(std::uint32_t message) {
    if (m_out) {
        midiOutShortMsg(m_out, message);
        m_lastSent.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

void WinMmSink::Drain() {
    const auto last = m_lastSent.load();
    if (m_out && last != 0) {
        // Waits until a fixed moment, not for a fixed time: 0.5 s after the last message it sleeps
        // 1.5 s, and after more than 2 s it returns at once.
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last)) +
            kRing);
    }
}

void WinMmSink::Close() {
    if (m_out) {
        midiOutClose(m_out);
        // The null handle makes a second Close harmless, such as the destructor's after an
        // explicit one.
        m_out = nullptr;
    }
}

SinkStatus WinMmSink::Status() const {
    const std::lock_guard lock(m_mutex);
    if (!m_problem.empty()) {
        return SinkStatus::Silent(m_problem);
    }
    return SinkStatus::Playing(m_name);
}

}  // namespace brevanta::winmm
