#include "SoundServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace brevanta::testbed {

namespace {

namespace fs = std::filesystem;

// Where Debian keeps PipeWire's JACK library: a program that loads libjack from here
// (LD_LIBRARY_PATH) is a JACK client of PipeWire's.
constexpr const char* kPipeWireJackLibs = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack";

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string UniqueName() {
    static std::atomic<int> counter{0};
    return "brevanta-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// JACK 1 keeps a registry of at most eight servers for the whole machine, and a server that
// was killed keeps its place there; only a server of the same name takes it back. So JACK
// servers take their names from a few, each held under a lock file for as long as the server
// object lives (the lock goes with the process however it ends): servers running at the same
// time never share a name, and a killed one's place goes to the next that takes its name.
constexpr int kJackNames = 6;

int LockJackName(std::string& name) {
    const std::string folder = "/tmp/brevanta-jack-names-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    for (int i = 0; i < kJackNames; ++i) {
        const std::string lock = folder + "/" + std::to_string(i) + ".lock";
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A server left running by a test that was killed keeps the name busy.
            const std::string mine = "brevanta-test-jack-" + std::to_string(i);
            jack_status_t status{};
            jack_client_t* left = jack_client_open(
                "brevanta-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                &status, mine.c_str());
            if (!left) {
                name = mine;
                return fd;
            }
            jack_client_close(left);
        }
        close(fd);
    }
    return -1;  // all taken: the unique name, as the other servers have
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

}  // namespace

const char* ServerKindName(ServerKind kind) {
    switch (kind) {
        case ServerKind::Jack:
            return "JACK";
        case ServerKind::PulseAudio:
            return "PulseAudio";
        case ServerKind::PipeWire:
            return "PipeWire";
    }
    return "?";
}

SoundServer::SoundServer(ServerKind kind, Settings settings)
    : m_kind(kind), m_settings(settings), m_name(UniqueName()) {
    // A server that is ended while a client writes to it would end this process too.
    signal(SIGPIPE, SIG_IGN);
    // libjack prints each failed attempt while the server starts.
    jack_set_error_function([](const char*) {});
    if (m_kind == ServerKind::Jack) {
        m_nameLock = LockJackName(m_name);
    }
    char folder[] = "/tmp/brevanta-server.XXXXXX";
    if (mkdtemp(folder)) {
        m_folder = folder;
    }
}

SoundServer::~SoundServer() {
    Stop();
    if (m_nameLock >= 0) {
        close(m_nameLock);
    }
    if (!m_folder.empty()) {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
}

bool UsePipeWireJack(char** argv, std::string* why) {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (path && std::string(path).rfind(kPipeWireJackLibs, 0) == 0) {
        return true;
    }
    if (access(kPipeWireJackLibs, R_OK) != 0) {
        *why = "PipeWire's JACK library is not installed";
        return false;
    }
    const std::string first =
        std::string(kPipeWireJackLibs) + (path ? ":" + std::string(path) : "");
    setenv("LD_LIBRARY_PATH", first.c_str(), 1);
    execv("/proc/self/exe", argv);
    *why = std::string("cannot run again: ") + std::strerror(errno);
    return false;
}

bool SoundServer::Installed(ServerKind kind) {
    switch (kind) {
        case ServerKind::Jack:
            return OnPath("jackd");
        case ServerKind::PulseAudio:
            return OnPath("pulseaudio");
        case ServerKind::PipeWire:
            return OnPath("pipewire") && OnPath("wireplumber") && OnPath("dbus-daemon");
    }
    return false;
}

void SoundServer::WriteConfigs() {
    const std::string rate = std::to_string(m_settings.rate);
    if (m_kind == ServerKind::PulseAudio) {
        WriteFile(m_folder + "/server.pa",
                  std::string("load-module module-null-sink sink_name=") + kSinkName +
                      " rate=" + rate + " format=float32le\n" +
                      "load-module module-native-protocol-unix auth-anonymous=1\n" +
                      "set-default-sink " + kSinkName + "\n");
        return;
    }
    if (m_kind != ServerKind::PipeWire) {
        return;
    }
    const std::string quantum = std::to_string(m_settings.period);
    WriteFile(m_folder + "/pipewire.conf",
              "context.properties = {\n"
              "  core.daemon = true\n  core.name = pipewire-0\n"
              "  default.clock.rate = " +
                  rate +
                  "\n"
                  "  default.clock.quantum = " +
                  quantum +
                  "\n"
                  "  default.clock.min-quantum = 32\n}\n"
                  "context.spa-libs = {\n"
                  "  audio.convert.* = audioconvert/libspa-audioconvert\n"
                  "  support.* = support/libspa-support\n}\n"
                  "context.modules = [\n"
                  "  { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
                  "  { name = libpipewire-module-protocol-native }\n"
                  "  { name = libpipewire-module-metadata }\n"
                  "  { name = libpipewire-module-spa-node-factory }\n"
                  "  { name = libpipewire-module-client-node }\n"
                  "  { name = libpipewire-module-client-device }\n"
                  "  { name = libpipewire-module-access args = { } }\n"
                  "  { name = libpipewire-module-adapter }\n"
                  "  { name = libpipewire-module-link-factory }\n"
                  "  { name = libpipewire-module-session-manager }\n"
                  "  { name = libpipewire-module-protocol-pulse args = { } }\n"
                  "]\n"
                  "pulse.properties = { server.address = [ \"unix:native\" ] }\n"
                  "context.objects = [\n"
                  "  { factory = spa-node-factory args = { factory.name = support.node.driver\n"
                  "      node.name = Dummy-Driver node.group = pipewire.dummy\n"
                  "      priority.driver = 20000 } }\n"
                  "  { factory = adapter args = { factory.name = support.null-audio-sink\n"
                  "      node.name = " +
                  std::string(kSinkName) +
                  " media.class = Audio/Sink\n"
                  "      audio.position = [ FL FR ] node.group = pipewire.dummy } }\n"
                  "]\n");
    // WirePlumber without the sound-card, camera and Bluetooth monitors: only the policy
    // that links streams to the default sink.
    const std::string wp = m_folder + "/config/wireplumber";
    fs::create_directories(wp + "/main.lua.d");
    std::ifstream system("/usr/share/wireplumber/wireplumber.conf");
    std::ofstream own(wp + "/wireplumber.conf");
    for (std::string line; std::getline(system, line);) {
        if (line.find("bluetooth.lua") == std::string::npos) {
            own << line << '\n';
        }
    }
    WriteFile(wp + "/main.lua.d/90-enable-all.lua",
              "load_module(\"metadata\")\ndefault_access.enable()\n"
              "device_defaults.enable()\nstream_defaults.enable()\n");
}

pid_t SoundServer::Spawn(const std::vector<std::string>& argv, const std::string& logName) {
    const std::string log = m_folder + "/" + logName + ".log";
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // A group of its own, so that a terminal's Ctrl+C reaches only the test.
    setpgid(0, 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

bool SoundServer::Start() {
    m_error.clear();
    if (m_folder.empty()) {
        m_error = "no temporary folder";
        return false;
    }
    if (!Installed(m_kind)) {
        m_error = std::string(ServerKindName(m_kind)) + " is not installed";
        return false;
    }
    WriteConfigs();
    // The environment the server's clients find it by: this process's and its children's.
    setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + m_folder + "/pulse/native").c_str(), 1);
    setenv("PULSE_COOKIE", (m_folder + "/cookie").c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    switch (m_kind) {
        case ServerKind::Jack:
            // A real-time JACK 1 server gives its clients one period (plus a millisecond) to
            // run each cycle, then gives the rest of the cycle up: on a busy machine, at 64
            // frames, the capture client's cycles went with what reached them. The test bed's
            // server waits for a late client instead, as its dummy driver catches up.
            m_pids.push_back(
                Spawn({"jackd", "-t", "500", "-n", m_name, "-d", "dummy", "-r",
                       std::to_string(m_settings.rate), "-p", std::to_string(m_settings.period)},
                      "jackd"));
            break;
        case ServerKind::PulseAudio:
            m_pids.push_back(
                Spawn({"pulseaudio", "-n", "-F", m_folder + "/server.pa", "--daemonize=no",
                       "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"},
                      "pulseaudio"));
            break;
        case ServerKind::PipeWire: {
            setenv("PIPEWIRE_RUNTIME_DIR", m_folder.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (m_folder + "/config").c_str(), 1);
            // WirePlumber keeps what it restores (stream targets, volumes) there: private too.
            setenv("XDG_STATE_HOME", (m_folder + "/state").c_str(), 1);
            // Started again: the last run's sockets and restore state went with it, else the
            // waits below find the old sockets and WirePlumber restores links to nodes gone.
            std::error_code ec;
            for (const char* stale : {"/bus", "/pipewire-0", "/pipewire-0.lock",
                                      "/pipewire-0-manager", "/pipewire-0-manager.lock"}) {
                fs::remove(m_folder + stale, ec);
            }
            fs::remove_all(m_folder + "/state", ec);
            const std::string bus = "unix:path=" + m_folder + "/bus";
            setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            m_pids.push_back(
                Spawn({"dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"},
                      "dbus"));
            // PipeWire needs the bus's socket, and WirePlumber the daemon's, to be there; on a
            // busy machine they come slowly.
            const auto waitFor = [](const std::string& path) {
                for (int i = 0; i < 500 && !fs::exists(path); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            };
            waitFor(m_folder + "/bus");
            m_pids.push_back(Spawn({"pipewire", "-c", m_folder + "/pipewire.conf"}, "pipewire"));
            waitFor(m_folder + "/pipewire-0");
            // The daemon's own objects (the driver, the null sink) are made after its socket:
            // WirePlumber that meets them half made never links a stream to them.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            m_pids.push_back(Spawn({"wireplumber"}, "wireplumber"));
            break;
        }
    }
    if (!WaitUntilReady()) {
        m_error = std::string(ServerKindName(m_kind)) + " did not start: " + Log();
        Stop();
        return false;
    }
    return true;
}

bool SoundServer::WaitUntilReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // WirePlumber that meets a client's stream while it starts up now and then links nothing
    // at all, that stream nor any that comes after ("item deactivated before format set"):
    // a PipeWire that is not ready by then gets a WirePlumber started again.
    auto restartWirePlumber = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_kind == ServerKind::PipeWire &&
            std::chrono::steady_clock::now() > restartWirePlumber && !m_pids.empty()) {
            const pid_t wirePlumber = m_pids.back();  // started last
            kill(wirePlumber, SIGTERM);
            int status = 0;
            waitpid(wirePlumber, &status, 0);
            m_pids.back() = Spawn({"wireplumber"}, "wireplumber");
            restartWirePlumber = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        }
        for (pid_t pid : m_pids) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                m_pids.erase(std::find(m_pids.begin(), m_pids.end(), pid));
                return false;
            }
        }
        if (m_kind == ServerKind::Jack) {
            jack_status_t status{};
            jack_client_t* probe = jack_client_open(
                "brevanta-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                &status, m_name.c_str());
            if (probe) {
                jack_client_close(probe);
                return true;
            }
        } else {
            // Ready when its null sink's monitor can be recorded (PipeWire: once WirePlumber
            // has linked the recording).
            pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(m_settings.rate), 1};
            int error = 0;
            const std::string monitor = MonitorSource();
            pa_simple* probe =
                pa_simple_new(nullptr, "brevanta-probe", PA_STREAM_RECORD, monitor.c_str(), "probe",
                              &spec, nullptr, nullptr, &error);
            if (probe) {
                float frames[64];
                const bool read = pa_simple_read(probe, frames, sizeof frames, &error) == 0;
                pa_simple_free(probe);
                if (read) {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void SoundServer::Stop() {
    // The session bus last: WirePlumber and PipeWire leave first.
    for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it) {
        kill(*it, SIGTERM);
        // Time to leave cleanly even on a busy machine: a JACK 1 server ended by SIGKILL keeps
        // its place in the machine's registry of at most eight servers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        int status = 0;
        while (waitpid(*it, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(*it, SIGKILL);
                waitpid(*it, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    m_pids.clear();
}

void SoundServer::Signal(int signal) {
    for (pid_t pid : m_pids) {
        kill(pid, signal);
    }
}

std::string SoundServer::Log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_folder, ec)) {
        if (entry.path().extension() == ".log") {
            std::ifstream in(entry.path());
            std::stringstream body;
            body << in.rdbuf();
            text += "[" + entry.path().filename().string() + "] " + body.str();
        }
    }
    return text;
}

}  // namespace brevanta::testbed
