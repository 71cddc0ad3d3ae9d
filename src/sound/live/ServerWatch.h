#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Reporter.h"

namespace brevanta::sound {

// Looks after a sound server that may go away while the program plays, on a thread of its
// own: at a calm interval it asks whether sound still flows and, once the server is lost,
// tries to join it again until that works. It holds whether the server is lost, for every
// thread. The sequencer thread never waits for it.
class ServerWatch {
  public:
    struct Hooks {
        // Whether sound still flows; asked every interval while the server is there. May be
        // empty.
        std::function<bool()> flowing;
        // Called on the watch's thread when a poll finds that sound stopped flowing; the owner
        // says so and calls Lost.
        std::function<void()> stopped;
        // One attempt to join the server again; true when sound flows again.
        std::function<bool()> reconnect;
    };

    static constexpr std::chrono::milliseconds kDefaultInterval{1000};

    // Not watching until Start.
    ServerWatch() = default;
    explicit ServerWatch(Hooks hooks, std::chrono::milliseconds interval = kDefaultInterval);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // Watches a server that is there, with these hooks, until Stop.
    void Start(Hooks hooks, std::chrono::milliseconds interval = kDefaultInterval);

    // The server went away. From any thread, the sound library's own included: it only
    // wakes the watch.
    void Lost();
    // The same, and the first loss since the server was last there says so through the
    // reporter, from whichever thread noticed; later ones are quiet.
    void Lost(const Reporter& report, const std::string& line);
    // Lock-free: the sequencer thread asks before each note.
    bool IsLost() const { return m_lostNow.load(); }
    // From the reconnect hook: the server is there again, before the hook returns.
    void Back();
    // Playback starts again: a lost server is tried at once, not at the next interval.
    void TryNow();
    // Ends the thread, and waits for an attempt in progress, before the hooks' owner closes
    // what they use; Lost and IsLost stay safe to call.
    void Stop();

  private:
    void Run();
    void SetLost(bool lost);  // under m_mutex

    Hooks m_hooks;
    std::chrono::milliseconds m_interval{kDefaultInterval};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_lost = false;
    std::atomic<bool> m_lostNow{false};  // m_lost, for readers that take no lock
    int m_losses = 0;         // every loss counted: one during an attempt outlives its success
    int m_attemptLosses = 0;  // m_losses when the attempt under way began
    bool m_tryNow = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace brevanta::sound
