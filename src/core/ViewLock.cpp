/*
 * Makes a plain mutex re-entrant by keeping an owner id and a depth beside it: only the outermost
 * lock and its matching unlock touch the mutex. Yield saves the depth and frees the mutex, then
 * its destructor takes the mutex again and restores both.
 */
#include "ViewLock.h"

namespace brevanta {

#if defined(__linux__)
ViewLock::ViewLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

ViewLock::~ViewLock() {
    pthread_mutex_destroy(&m_mutex);
}

void ViewLock::LockMutex() {
    pthread_mutex_lock(&m_mutex);
}

void ViewLock::UnlockMutex() {
    pthread_mutex_unlock(&m_mutex);
}
#else
ViewLock::ViewLock() = default;
ViewLock::~ViewLock() = default;

void ViewLock::LockMutex() {
    m_mutex.lock();
}

void ViewLock::UnlockMutex() {
    m_mutex.unlock();
}
#endif

void ViewLock::lock() {
    // Needs no mutex: other threads never store this thread's id, so the answer cannot change
    // under the caller.
    if (HeldByThisThread()) {
        ++m_depth;
        return;
    }
    LockMutex();
    m_owner.store(std::this_thread::get_id());
    m_depth = 1;
}

void ViewLock::unlock() {
    if (--m_depth == 0) {
        // Cleared while the mutex is still held; after the release, this store could wipe out the
        // next holder's id.
        m_owner.store(std::thread::id());
        UnlockMutex();
    }
}

ViewLock::Yield::Yield(ViewLock& lock) : m_lock(lock) {
    if (!m_lock.HeldByThisThread()) {
        return;
    }
    m_depth = m_lock.m_depth;
    m_lock.m_depth = 0;
    m_lock.m_owner.store(std::thread::id());
    m_lock.UnlockMutex();
}

ViewLock::Yield::~Yield() {
    if (m_depth == 0) {
        return;
    }
    m_lock.LockMutex();
    m_lock.m_owner.store(std::this_thread::get_id());
    m_lock.m_depth = m_depth;
}

}  // namespace brevanta
