// The lock behind a Pipeline's next key and workspace pool: a fault escaping
// while it is held poisons it for good.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "../../pyext/src/poisonable_mutex.hpp"

namespace {

using osterbrook::PoisonableMutex;

TEST(PoisonableMutex, HoldsItsValueAcrossGuards) {
    PoisonableMutex<int> mutex(41);
    {
        auto guard = mutex.lock();
        EXPECT_FALSE(guard.poisoned());
        // `value()` returns a reference to the stored int, so the increment persists after the
        // guard is released.
        guard.value() += 1;
    }
    auto guard = mutex.lock();
    EXPECT_EQ(guard.value(), 42);
    EXPECT_FALSE(guard.poisoned());
}

TEST(PoisonableMutex, ExceptionUnwindingThroughAGuardPoisonsForever) {
    PoisonableMutex<int> mutex(0);
    // The guard is still alive when the exception leaves the block, so its destructor runs during
    // unwinding, and that is what sets the poison flag.
    EXPECT_THROW(
        {
            auto guard = mutex.lock();
            guard.value() = 7;
            throw std::runtime_error("broken invariant");
        },
        std::runtime_error);
    // Locking twice shows the mutex itself was released without deadlock and that the poison stays
    // set.
    for (int i = 0; i < 2; ++i) {
        auto guard = mutex.lock();  // the lock itself was released
        EXPECT_TRUE(guard.poisoned());
    }
}

TEST(PoisonableMutex, ExceptionAlreadyInFlightDoesNotPoisonAGuardTakenDuringUnwinding) {
    PoisonableMutex<int> mutex(0);
    // The guard is taken inside a destructor that runs while an unrelated exception is already
    // unwinding, so poisoning must only react to exceptions thrown after the guard was taken.
    struct TakesLockWhileUnwinding {
        PoisonableMutex<int>& mutex;
        ~TakesLockWhileUnwinding() {
            auto guard = mutex.lock();  // a clean scope inside a destructor
            guard.value() = 1;
        }
    };
    try {
        TakesLockWhileUnwinding cleanup{mutex};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    auto guard = mutex.lock();
    EXPECT_FALSE(guard.poisoned());
    EXPECT_EQ(guard.value(), 1);
}

TEST(PoisonableMutex, ExplicitPoisonForFaultsReportedAsValues) {
    PoisonableMutex<std::vector<int>> mutex;
    // The temporary guard poisons explicitly and is released at the end of the statement, so the
    // next lock sees the flag.
    mutex.lock().poison();
    EXPECT_TRUE(mutex.lock().poisoned());
}

TEST(PoisonableMutex, SerialisesConcurrentUpdates) {
    PoisonableMutex<long> mutex(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&mutex] {
            // Each increment takes and releases the lock, so 4 × 10000 adds reach 40000 only if
            // none of them is lost.
            for (int i = 0; i < 10000; ++i) ++mutex.lock().value();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mutex.lock().value(), 40000);
}

}  // namespace
