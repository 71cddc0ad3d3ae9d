#include "ViewLock.h"

namespace brevanta {

void ViewLock::lock() {
    if (HeldByThisThread()) {
        ++m_depth;
        return;
    }
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
    m_depth = 1;
}

void ViewLock::unlock() {
    if (--m_depth == 0) {
        m_owner.store(std::thread::id());
        m_mutex.unlock();
    }
}

ViewLock::Yield::Yield(ViewLock& lock) : m_lock(lock) {
    if (!m_lock.HeldByThisThread()) {
        return;
    }
    m_depth = m_lock.m_depth;
    m_lock.m_depth = 0;
    m_lock.m_owner.store(std::thread::id());
    m_lock.m_mutex.unlock();
}

ViewLock::Yield::~Yield() {
    if (m_depth == 0) {
        return;
    }
    m_lock.m_mutex.lock();
    m_lock.m_owner.store(std::this_thread::get_id());
    m_lock.m_depth = m_depth;
}

}  // namespace brevanta
