#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brevanta::sound {

// Looks after a sound server that may go away while the program plays, on a thread of its
// own: at a calm interval it asks whether sound still flows and, once the server is lost,
// tries to join it again until that works. The sequencer thread never waits for it.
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

    explicit ServerWatch(Hooks hooks, std::chrono::milliseconds interval = kDefaultInterval);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // The server went away. From any thread, the sound library's own included: it only
    // wakes the watch.
    void Lost();
    bool IsLost() const;
    // Playback starts again: a lost server is tried at once, not at the next interval.
    void TryNow();
    // Ends the thread, and waits for an attempt in progress, before the hooks' owner closes
    // what they use; Lost and IsLost stay safe to call.
    void Stop();

  private:
    void Run();

    Hooks m_hooks;
    std::chrono::milliseconds m_interval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_lost = false;
    int m_losses = 0;  // every loss counted: one during an attempt outlives its success
    bool m_tryNow = false;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once the rest is made
};

}  // namespace brevanta::sound
