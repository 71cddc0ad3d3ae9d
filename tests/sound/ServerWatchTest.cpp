#include "ServerWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace brevanta::sound {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for the condition.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A lost server is tried once an interval, never in a loop, until it is back.
TEST(ServerWatch, TriesAgainOnceAnIntervalUntilTheServerIsBack) {
    std::atomic<int> attempts{0};
    std::atomic<bool> back{false};
    ServerWatch::Hooks hooks;
    hooks.reconnect = [&] {
        ++attempts;
        return back.load();
    };
    ServerWatch watch(hooks, 50ms);
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(attempts, 0);  // nothing is lost yet
    watch.Lost();
    EXPECT_TRUE(watch.IsLost());
    std::this_thread::sleep_for(500ms);
    // About ten; a loop of attempts would make thousands.
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 15);
    back = true;
    EXPECT_TRUE(Eventually([&] { return !watch.IsLost(); }));
    const int made = attempts;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(attempts, made);  // back: no more attempts
}

TEST(ServerWatch, ANewPlayTriesAtOnce) {
    std::atomic<int> attempts{0};
    ServerWatch::Hooks hooks;
    hooks.reconnect = [&] {
        ++attempts;
        return true;
    };
    ServerWatch watch(hooks, 1h);
    watch.TryNow();  // nothing lost: nothing to try
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(attempts, 0);
    watch.Lost();
    watch.TryNow();
    EXPECT_TRUE(Eventually([&] { return attempts == 1 && !watch.IsLost(); }));
}

// The server goes away again while an attempt succeeds: that loss stands.
TEST(ServerWatch, ALossDuringASuccessfulAttemptStands) {
    ServerWatch* self = nullptr;
    std::atomic<int> attempts{0};
    ServerWatch::Hooks hooks;
    hooks.reconnect = [&] {
        if (++attempts == 1) {
            self->Lost();
        }
        return true;
    };
    ServerWatch watch(hooks, 20ms);
    self = &watch;
    watch.Lost();
    EXPECT_TRUE(Eventually([&] { return attempts >= 2 && !watch.IsLost(); }));
}

// Sound that stops flowing without a word from the server is told to the owner.
TEST(ServerWatch, SoundThatStopsFlowingIsTold) {
    std::atomic<bool> flowing{true};
    std::atomic<int> stopped{0};
    ServerWatch::Hooks hooks;
    hooks.flowing = [&] { return flowing.load(); };
    hooks.stopped = [&] { ++stopped; };
    ServerWatch watch(hooks, 20ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stopped, 0);
    flowing = false;
    EXPECT_TRUE(Eventually([&] { return stopped > 0; }));
    watch.Stop();
    watch.Lost();  // safe after Stop
    EXPECT_TRUE(watch.IsLost());
}

}  // namespace
}  // namespace brevanta::sound
