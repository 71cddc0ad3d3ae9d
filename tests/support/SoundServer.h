#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace brevanta::testbed {

enum class ServerKind { Jack, PulseAudio, PipeWire };

const char* ServerKindName(ServerKind kind);

// Makes this program a JACK client of PipeWire's, and the programs it starts too: when its
// library path does not yet begin with the folder of PipeWire's JACK library, runs it again
// (the same arguments) with that folder first, and does not return. True when it already runs so;
// false and why when it cannot (the library is not installed).
bool UsePipeWireJack(char** argv, std::string* why);

// A real sound server started in user space for a test or a benchmark: JACK on its dummy
// driver, PulseAudio with a null sink, or PipeWire with its dummy driver, a null sink, its
// PulseAudio server and WirePlumber (on a private session bus). Each lives in a private
// runtime folder under a name of its own (JACK: one of a few, held under a lock file while
// the object lives), so that servers started at the same time by other programs never meet;
// everything started is ended with the object.
class SoundServer {
  public:
    struct Settings {
        int rate = 48000;
        int period = 256;  // JACK's period and PipeWire's quantum, in frames
    };

    explicit SoundServer(ServerKind kind, Settings settings);
    explicit SoundServer(ServerKind kind) : SoundServer(kind, Settings{}) {}
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Whether this machine has the server's programs.
    static bool Installed(ServerKind kind);

    // Starts the daemons and points this process and the programs it starts at them (the
    // environment); waits until a client can connect. False with Error() when it cannot.
    bool Start();
    // Ends every daemon, as when the server goes away; Start brings it back, same name.
    void Stop();
    bool Running() const { return !m_pids.empty(); }
    // Sends a signal to every daemon: SIGSTOP makes a server that is there but never answers
    // (hung), SIGCONT lets it run again.
    void Signal(int signal);

    ServerKind Kind() const { return m_kind; }
    const Settings& GetSettings() const { return m_settings; }
    const std::string& Error() const { return m_error; }
    // The null sink's monitor (PulseAudio and PipeWire).
    std::string MonitorSource() const { return std::string(kSinkName) + ".monitor"; }
    // The JACK server's name (JACK).
    const std::string& JackName() const { return m_name; }
    // What the daemons wrote, for a failing test's message.
    std::string Log() const;

    static constexpr const char* kSinkName = "brevanta_null";

  private:
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& logName);
    bool WaitUntilReady();
    void WriteConfigs();

    ServerKind m_kind;
    Settings m_settings;
    std::string m_folder;
    std::string m_name;
    int m_nameLock = -1;  // JACK: the lock file that keeps the name ours
    std::string m_error;
    std::vector<pid_t> m_pids;
};

}  // namespace brevanta::testbed
