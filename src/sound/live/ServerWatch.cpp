#include "ServerWatch.h"

namespace brevanta::sound {

ServerWatch::ServerWatch(Hooks hooks, std::chrono::milliseconds interval) {
    Start(std::move(hooks), interval);
}

ServerWatch::~ServerWatch() {
    Stop();
}

void ServerWatch::Start(Hooks hooks, std::chrono::milliseconds interval) {
    Stop();
    {
        std::lock_guard lock(m_mutex);
        m_hooks = std::move(hooks);
        m_interval = interval;
        SetLost(false);
        m_tryNow = false;
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
}

void ServerWatch::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ServerWatch::SetLost(bool lost) {
    m_lost = lost;
    m_lostNow.store(lost);
}

void ServerWatch::Lost() {
    {
        std::lock_guard lock(m_mutex);
        SetLost(true);
        ++m_losses;
    }
    m_wake.notify_all();
}

void ServerWatch::Lost(const Reporter& report, const std::string& line) {
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        first = !m_lost;
        SetLost(true);
        ++m_losses;
    }
    m_wake.notify_all();
    if (first && report) {
        report(line);
    }
}

void ServerWatch::Back() {
    std::lock_guard lock(m_mutex);
    // A loss during the attempt is a loss still.
    if (m_losses == m_attemptLosses) {
        SetLost(false);
    }
}

void ServerWatch::TryNow() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_lost) {
            return;
        }
        m_tryNow = true;
    }
    m_wake.notify_all();
}

void ServerWatch::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // One wait per interval, however the server fares: never a busy loop of attempts.
        m_wake.wait_for(lock, m_interval, [this] { return m_stop || m_tryNow; });
        if (m_stop) {
            break;
        }
        m_tryNow = false;
        const bool lost = m_lost;
        const int losses = m_losses;
        m_attemptLosses = losses;
        // The hooks run unlocked: they stop and start the audio driver, whose thread may be
        // telling this watch of its end at the same moment.
        lock.unlock();
        if (!lost) {
            if (m_hooks.flowing && !m_hooks.flowing()) {
                if (m_hooks.stopped) {
                    m_hooks.stopped();
                }
            }
            lock.lock();
            continue;
        }
        const bool back = m_hooks.reconnect && m_hooks.reconnect();
        lock.lock();
        if (back && m_losses == losses) {
            SetLost(false);
        }
    }
}

}  // namespace brevanta::sound
