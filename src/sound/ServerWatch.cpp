#include "ServerWatch.h"

namespace brevanta::sound {

ServerWatch::ServerWatch(std::chrono::milliseconds interval) : m_interval(interval) {}

ServerWatch::~ServerWatch() {
    Stop();
}

void ServerWatch::Lost(const std::string& why) {
    std::lock_guard lock(m_mutex);
    if (m_lost || m_stop) {
        return;
    }
    m_lost = true;
    m_why = why;
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_all();
}

bool ServerWatch::IsLost() const {
    std::lock_guard lock(m_mutex);
    return m_lost;
}

void ServerWatch::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::lock_guard lock(m_mutex);
    m_stop = false;
    m_lost = false;
}

void ServerWatch::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_lost) {
            m_wake.wait(lock);
            continue;
        }
        if (!m_why.empty()) {
            const std::string why = std::move(m_why);
            m_why.clear();
            lock.unlock();
            if (m_report) {
                m_report(why);
            }
            lock.lock();
        }
        // Give the server a moment to go (or come back) before each attempt.
        if (m_wake.wait_for(lock, m_interval, [this] { return m_stop; })) {
            break;
        }
        lock.unlock();
        const bool back = m_reconnect && m_reconnect();
        lock.lock();
        if (back) {
            m_lost = false;
        }
    }
}

}  // namespace brevanta::sound
