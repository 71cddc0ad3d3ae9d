#include "ServerWatch.h"

namespace brevanta::sound {

ServerWatch::ServerWatch(Hooks hooks, std::chrono::milliseconds interval)
    : m_hooks(std::move(hooks)), m_interval(interval), m_thread([this] { Run(); }) {}

ServerWatch::~ServerWatch() {
    Stop();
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

void ServerWatch::Lost() {
    {
        std::lock_guard lock(m_mutex);
        m_lost = true;
        ++m_losses;
    }
    m_wake.notify_all();
}

bool ServerWatch::IsLost() const {
    std::lock_guard lock(m_mutex);
    return m_lost;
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
            m_lost = false;
        }
    }
}

}  // namespace brevanta::sound
