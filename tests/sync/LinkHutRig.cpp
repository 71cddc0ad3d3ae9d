/*
 * Puts LinkHut in a tmux session inside a network namespace, then types its keys, reads its screen
 * and finds its clicks in recorded audio. One name, made from the process id, serves for both the
 * namespace and the tmux socket, so later commands reach the same session. Start has to succeed
 * before Keys, Screen and Hut have a LinkHut to talk to, and the destructor takes both down.
 * LatencyMicros and FindHutClicks use none of the rig's state: one asks the JACK server, the other
 * works on samples alone.
 */
#include "LinkHutRig.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace brevanta::sync {

namespace {

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A command that fails reads like one that prints nothing, since its exit status is dropped. Lines
// longer than the chunk are joined again intact.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe)) {
            text += chunk;
        }
        pclose(pipe);
    }
    return text;
}

}  // namespace

LinkHutRig::LinkHutRig() : m_name("brevanta-link-" + std::to_string(getpid())) {}

// The session goes first, so that LinkHut is ended before its namespace loses its name. m_made
// keeps us from deleting a namespace that this object did not create.
LinkHutRig::~LinkHutRig() {
    Shell(Tmux() + " kill-server");
    if (m_made) {
        Shell("ip netns del " + m_name);
    }
}

std::string LinkHutRig::Missing() {
    if (geteuid() != 0) {
        return "a network namespace needs root";
    }
    for (const char* program : {"ip", "tmux", "LinkHut"}) {
        if (!Shell(std::string("command -v ") + program)) {
            return std::string(program) + " is not installed";
        }
    }
    return "";
}

// A test that was killed or aborted leaves its namespace and its LinkHut behind: those of
// processes that are gone are ended before we make ours.
static void EndLeftOvers() {
    std::istringstream names(Output("ip netns list"));
    for (std::string line; std::getline(names, line);) {
        const std::string name = line.substr(0, line.find(' '));
        const std::string prefix = "brevanta-link-";
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
        // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH means gone:
        // EPERM would mean alive under another user. "brevanta-link-4321 (id: 0)" gives 4321; a
        // name without a number gives 0, which kill would take as our own process group.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
            Shell("tmux -f /dev/null -L " + name + " kill-server");
            Shell("ip netns del " + name);
        }
    }
}

bool LinkHutRig::Start(std::string* why) {
    EndLeftOvers();
    if (!Shell("ip netns add " + m_name)) {
        *why = "cannot make a network namespace";
        return false;
    }
    // Set at once, so that the destructor also cleans up when a later step fails.
    m_made = true;
    // Loopback only; Link sends its multicast on interfaces that take it.
    if (!Shell("ip -n " + m_name + " link set lo up multicast on") ||
        !Shell("ip -n " + m_name + " route add 224.0.0.0/4 dev lo")) {
        *why = "cannot set up the namespace's loopback";
        return false;
    }
    const int ns = open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        *why = "cannot enter the network namespace";
        if (ns >= 0) {
            close(ns);
        }
        return false;
    }
    close(ns);
    // With -o each interface is one line, so counting newlines counts interfaces.
    const std::string links = Output("ip -o link show");
    if (std::count(links.begin(), links.end(), '\n') != 1) {
        *why = "the namespace has more than its loopback: " + links;
        return false;
    }
    // Must follow setns: the tmux server inherits this thread's namespace and passes it to
    // LinkHut. The pane is wide because Hut reads all its fields from a single screen line.
    if (!Shell(Tmux() + " new-session -d -x 160 -y 20 LinkHut")) {
        *why = "tmux did not start LinkHut";
        return false;
    }
    // tmux reports success once the session exists, so the status line is what shows that LinkHut
    // is up.
    for (int i = 0; i < 1000 && !Hut(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Hut()) {
        *why = "LinkHut shows no status line: " + Screen();
        return false;
    }
    return true;
}

// A socket of our own keeps kill-server away from other tmux sessions, and the empty configuration
// keeps a user's settings out.
std::string LinkHutRig::Tmux() const {
    return "tmux -f /dev/null -L " + m_name;
}

// The keys go into a shell command unquoted: a space separates two keys, and a failure goes
// unreported.
void LinkHutRig::Keys(const std::string& keys) const {
    Shell(Tmux() + " send-keys " + keys);
}

std::string LinkHutRig::Screen() const {
    return Output(Tmux() + " capture-pane -p");
}

// Each call captures the screen afresh, so values that must belong together have to come from one
// call.
std::optional<HutLine> LinkHutRig::Hut() const {
    std::istringstream screen(Screen());
    std::string line;
    bool heading = false;
    while (std::getline(screen, line)) {
        if (heading) {
            HutLine h;
            std::istringstream fields(line);
            std::string enabled, bar, sync, state;
            // "yes | 1 | 4 | yes [playing] | 120.00 | 3.25" gives 1 peer, quantum 4, tempo 120 and
            // beats 3.25. No bar stands between sync and state. A field that does not parse fails
            // all those after it, so one check at the end is enough.
            fields >> enabled >> bar >> h.peers >> bar >> h.quantum >> bar >> sync >> state >>
                bar >> h.tempo >> bar >> h.beats;
            if (!fields) {
                return std::nullopt;
            }
            h.enabled = enabled == "yes";
            h.startStopSync = sync == "yes";
            h.playing = state == "[playing]";
            return h;
        }
        heading = line.find("enabled | num peers") != std::string::npos;
    }
    return std::nullopt;
}

// Gives 0 when no server runs or LinkHut has no output port. Otherwise the first port's largest
// latency in frames is converted: 1024 frames at 48000 Hz are about 21333 microseconds.
double LinkHutRig::LatencyMicros(int rate) {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("brevanta-latency", JackNoStartServer, &status);
    if (!probe) {
        return 0.0;
    }
    jack_latency_range_t range{};
    const char** ports =
        jack_get_ports(probe, "^LinkHut", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (ports && ports[0]) {
        if (jack_port_t* port = jack_port_by_name(probe, ports[0])) {
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
        }
    }
    if (ports) {
        jack_free(ports);
    }
    jack_client_close(probe);
    return 1e6 * range.max / rate;
}

std::vector<HutClick> FindHutClicks(const std::vector<float>& audio, int rate,
                                    std::vector<std::size_t>* odd) {
    // A cosine's second sample depends only on its frequency: at 48000 Hz about 0.979 for the high
    // tone and 0.989 for the low one.
    const double high = std::cos(2 * M_PI * 1567.98 / rate);
    const double low = std::cos(2 * M_PI * 1108.73 / rate);
    std::vector<HutClick> clicks;
    for (std::size_t i = 1; i + 1 < audio.size(); ++i) {
        // A sound starts at a nonzero sample right after an exact zero. One at the very first or
        // last sample is not seen, as both neighbours are needed.
        if (audio[i] == 0.0f || audio[i - 1] != 0.0f) {
            continue;
        }
        if (std::fabs(audio[i] - 1.0f) > 1e-3f) {
            if (odd) {
                odd->push_back(i);
            }
            continue;
        }
        // The next sample tells the tone.
        clicks.push_back({i, std::fabs(audio[i + 1] - high) < std::fabs(audio[i + 1] - low)});
    }
    return clicks;
}

}  // namespace brevanta::sync
