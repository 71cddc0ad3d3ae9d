#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"

#ifdef BREVANTA_HAVE_JACK
#include <jack/jack.h>
#endif

extern char** environ;

namespace brevanta::test {

// A JACK server of the test's own: jackd (JACK 1) on its dummy driver, under a name no other
// test or program shares, with its own runtime folder. Clients reach it through the
// environment that Environment() gives (a shell prefix) or that Export() sets. Stopped, if it
// still runs, with the object.
class JackServer {
  public:
    JackServer() {
        m_name =
            "brevanta-jack-test-" + std::to_string(::getpid()) + "-" + std::to_string(Count()++);
        const std::string jackd = "/usr/bin/jackd";
        if (::access(jackd.c_str(), X_OK) != 0) {
            return;
        }
        const std::string log = m_dir.File("jackd.log");
        const std::string runtime = "XDG_RUNTIME_DIR=" + m_dir.Path().string();
        std::vector<std::string> arguments = {jackd, "--no-realtime", "-n", m_name, "-d", "dummy",
                                              "-r",  "48000",         "-p", "256"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment = {runtime, "JACK_NO_START_SERVER=1"};
        for (char** variable = environ; *variable; ++variable) {
            if (std::string(*variable).rfind("XDG_RUNTIME_DIR=", 0) != 0) {
                environment.push_back(*variable);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const bool spawned =
            posix_spawn(&m_pid, jackd.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) {
            m_pid = 0;
            return;
        }
        // Ready once its folder holds the socket that clients connect to.
        const std::filesystem::path socket = ServerFolder() / "jack_0";
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    ~JackServer() { Stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool Running() const { return m_pid > 0; }
    const std::string& Name() const { return m_name; }
    // Why it is not running, for a skip message.
    std::string Log() const { return ReadFile(m_dir.File("jackd.log")); }

    // A shell prefix that points a program at this server and keeps libjack from starting one.
    std::string Environment() const {
        return "JACK_DEFAULT_SERVER='" + m_name + "' JACK_NO_START_SERVER=1";
    }
    // The same for this process and the programs it starts.
    void Export() const {
        ::setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }

    // Ends the server as a crash or a user would: SIGTERM, then waits for it to be gone.
    void Stop() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = 0;
        std::error_code ec;
        std::filesystem::remove_all(ServerFolder(), ec);
    }

  private:
    static int& Count() {
        static int count = 0;
        return count;
    }
    // JACK 1 keeps its servers' sockets under /dev/shm/jack-UID/NAME.
    std::filesystem::path ServerFolder() const {
        return std::filesystem::path("/dev/shm") / ("jack-" + std::to_string(::getuid())) / m_name;
    }

    TempDir m_dir;
    std::string m_name;
    pid_t m_pid = 0;
};

#ifdef BREVANTA_HAVE_JACK
// A JACK MIDI input of the test's own, named brevanta-test-input:in, for a program to play
// into through RtMidi.
class JackMidiInput {
  public:
    explicit JackMidiInput(const std::string& server) {
        jack_status_t status{};
        m_client = jack_client_open("brevanta-test-input",
                                    static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                    &status, server.c_str());
        if (m_client && jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput,
                                           0) != nullptr) {
            m_ready = jack_activate(m_client) == 0;
        }
    }
    ~JackMidiInput() {
        if (m_client) {
            jack_client_close(m_client);
        }
    }
    bool Ready() const { return m_ready; }

  private:
    jack_client_t* m_client = nullptr;
    bool m_ready = false;
};
#endif

}  // namespace brevanta::test
