#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "SoundLog.h"

namespace brevanta::sound {

// Looks after a connection to a sound server that may go away while the program runs: once
// told that it is lost, it says so once and tries to connect again on a thread of its own,
// at a calm interval, until that works or the watch ends. Playback goes on meanwhile.
class ServerWatch {
  public:
    // Connects again; true when that worked.
    using Reconnect = std::function<bool()>;

    explicit ServerWatch(std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    void SetReconnect(Reconnect reconnect) { m_reconnect = std::move(reconnect); }
    void SetReport(Reporter report) { m_report = std::move(report); }

    // The connection is gone; why, in one line for the user. Safe from any thread, the
    // server library's own included: it only wakes the watch. A loss already known is not
    // said again.
    void Lost(const std::string& why);
    // Whether the connection is lost and not yet back.
    bool IsLost() const;
    // Ends the watch (and any attempt in progress) before its owner closes the connection.
    void Stop();

  private:
    void Run();

    std::chrono::milliseconds m_interval;
    Reconnect m_reconnect;
    Reporter m_report;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_lost = false;
    bool m_stop = false;
    std::string m_why;  // to be said, once
};

}  // namespace brevanta::sound
