#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace brevanta {

// The lock over a document and the view that plays it. The sequencer thread holds it while a
// step runs; the user-interface thread holds it while it hands an event to the core. The
// owner may take it again (handlers nest), and gives it up wholly around a nested event loop
// (a menu, a dialog, a message box) with Yield, so that steps go on while the loop waits:
// the core then sees events in the order one thread would give them.
//
// Where the system has them, the lock inherits priority: a real-time playback thread that
// waits for it lends its priority to the holder, so that a user-interface thread which busy
// programs keep from running cannot hold a step up for long.
class ViewLock {
  public:
    ViewLock();
    ~ViewLock();
    // A lock is no part of a document's value: a copy gets a lock of its own.
    ViewLock(const ViewLock&) : ViewLock() {}
    ViewLock& operator=(const ViewLock&) { return *this; }

    void lock();
    void unlock();
    bool HeldByThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

    using Hold = std::lock_guard<ViewLock>;

    // While it lives, the calling thread holds the lock not at all, however deep it held it;
    // afterwards it holds it as deep as before. Does nothing when the thread does not hold it.
    class Yield {
      public:
        explicit Yield(ViewLock& lock);
        ~Yield();
        Yield(const Yield&) = delete;
        Yield& operator=(const Yield&) = delete;

      private:
        ViewLock& m_lock;
        int m_depth = 0;
    };

  private:
    void LockMutex();
    void UnlockMutex();

#if defined(__linux__)
    pthread_mutex_t m_mutex;
#else
    std::mutex m_mutex;
#endif
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // touched only by the owner
};

}  // namespace brevanta
