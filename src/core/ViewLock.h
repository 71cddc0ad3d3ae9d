#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace brevanta {

// The lock over a document and the view that plays it. The sequencer thread holds it while a
// step runs; the user-interface thread holds it while it hands an event to the core. The
// owner may take it again (handlers nest), and gives it up wholly around a nested event loop
// (a menu, a dialog, a message box) with Yield, so that steps go on while the loop waits:
// the core then sees events in the order one thread would give them.
class ViewLock {
  public:
    ViewLock() = default;
    // A lock is no part of a document's value: a copy gets a lock of its own.
    ViewLock(const ViewLock&) {}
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
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // touched only by the owner
};

}  // namespace brevanta
