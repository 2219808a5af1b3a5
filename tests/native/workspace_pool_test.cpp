// The per-pipeline pool of workspaces: last in, first out, bounded in count and
// in retained memory, and refusing service once poisoned.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <atomic>
#include <algorithm>
#include <vector>

#include "../../pyext/src/workspace_pool.hpp"

namespace {

using augment::Workspace;
using osterbrook::WorkspacePool;

// An empty pool builds a new workspace on every take, so two takes give two distinct objects and
// the pool still holds none afterward.
TEST(WorkspacePool, EmptyPoolMakesNewWorkspaces) {
    WorkspacePool pool;
    auto first = pool.take();
    auto second = pool.take();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(pool.size(), 0u);
}

TEST(WorkspacePool, TakesTheMostRecentlyReturnedFirst) {
    WorkspacePool pool;
    auto a = std::make_unique<Workspace>();
    auto b = std::make_unique<Workspace>();
    Workspace* a_address = a.get();
    Workspace* b_address = b.get();
    EXPECT_TRUE(pool.give_back(std::move(a)));
    EXPECT_TRUE(pool.give_back(std::move(b)));
    // The workspaces went back as a then b, and they come out as b then a: last in, first out.
    EXPECT_EQ(pool.take().get(), b_address);
    EXPECT_EQ(pool.take().get(), a_address);
    EXPECT_EQ(pool.size(), 0u);
}

TEST(WorkspacePool, KeepsAtMostEightWorkspaces) {
    WorkspacePool pool;
    std::vector<std::unique_ptr<Workspace>> borrowed;
    for (int i = 0; i < 9; ++i) borrowed.push_back(pool.take());
    // All nine returns report true, yet the pool keeps only kWorkspacePoolCapacity of them, so a
    // return beyond capacity is accepted but the workspace is not stored.
    for (auto& workspace : borrowed) EXPECT_TRUE(pool.give_back(std::move(workspace)));
    EXPECT_EQ(pool.size(), augment::kWorkspacePoolCapacity);
}

// Sixteen threads take and give back concurrently: no workspace is ever lent to
// two callers at once, and the pool never holds more than eight.
TEST(WorkspacePool, ConcurrentCallersNeverShareAndNeverOverfill) {
    WorkspacePool pool;
    std::atomic<std::size_t> largest{0};
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto workspace = pool.take();
                ASSERT_NE(workspace, nullptr);
                // A marker that another holder of the same workspace would see.
                auto& marker = workspace->blur_scratch;
                // The marker is cleared before every return, so finding it non-empty means another
                // thread holds this same workspace at this moment.
                if (!marker.empty()) shared = true;
                marker.push_back(1);
                std::this_thread::yield();
                marker.clear();
                ASSERT_TRUE(pool.give_back(std::move(workspace)));
                // The size is read after this thread's own return, while other threads are still
                // running, so it samples the pool's fill at that point.
                const std::size_t size = pool.size();
                std::size_t seen = largest.load();
                // This raises largest to the new maximum; a failed compare_exchange_weak reloads
                // seen, and the loop stops once another thread has already recorded a value at
                // least this large.
                while (size > seen && !largest.compare_exchange_weak(seen, size)) {
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(shared.load());
    EXPECT_LE(largest.load(), 8u);
    EXPECT_LE(pool.size(), 8u);
    // This requires at least one returned workspace to still be pooled after every thread has
    // finished.
    EXPECT_GE(pool.size(), 1u);
}

TEST(WorkspacePool, ReleasesWorkspacesThatRetainTooMuch) {
    WorkspacePool pool;
    auto exactly_at_limit = std::make_unique<Workspace>();
    exactly_at_limit->noise_block.reserve(augment::kWorkspaceRetainLimit / 4);  // 4 bytes per value
    // limit/4 values of 4 bytes each make the retained bytes exactly the limit, and a workspace
    // exactly at the limit is still kept.
    ASSERT_EQ(exactly_at_limit->retained_bytes(), augment::kWorkspaceRetainLimit);
    EXPECT_TRUE(pool.give_back(std::move(exactly_at_limit)));
    EXPECT_EQ(pool.size(), 1u);

    auto over_limit = std::make_unique<Workspace>();
    // limit/2+1 values of 2 bytes each come to one or two bytes over the limit, so this workspace
    // is discarded while give_back still returns true.
    over_limit->blur_scratch.reserve(augment::kWorkspaceRetainLimit / 2 + 1);  // 2 bytes per value
    EXPECT_TRUE(pool.give_back(std::move(over_limit)));
    EXPECT_EQ(pool.size(), 1u);
}

TEST(WorkspacePool, PoisonedPoolRefusesBothDirections) {
    WorkspacePool pool;
    EXPECT_TRUE(pool.give_back(std::make_unique<Workspace>()));
    // Throwing while the guard from mutex().lock() is held poisons the pool, so the pooled
    // workspace can no longer be taken and a new return is refused.
    EXPECT_THROW(
        {
            auto guard = pool.mutex().lock();
            throw std::logic_error("fault while holding the pool lock");
        },
        std::logic_error);
    EXPECT_EQ(pool.take(), nullptr);
    EXPECT_FALSE(pool.give_back(std::make_unique<Workspace>()));
}

}  // namespace
