/*
 * Tests how a Workspace recycles byte buffers. take_u8 reuses the first recycled buffer rather
 * than the closest fit, and the recycle list keeps at most two buffers. Buffers staged with a
 * false flag come back zero-filled and are not cached. Retained capacity is what decides
 * exceeds_pool_limits.
 */
#include <gtest/gtest.h>

#include "workspace/workspace.hpp"

using augment::Bytes;
using augment::Workspace;

TEST(Workspace, TakeUsesFirstFitNotBestFit) {
    Workspace ws;
    Bytes big;
    big.reserve(100);
    Bytes small;
    small.reserve(10);
    ws.recycle_u8(std::move(big));
    ws.recycle_u8(std::move(small));
    // The 100-capacity buffer was recycled first, so it is the one taken and resized to 5, and
    // only the 10-capacity buffer remains.
    auto taken = ws.take_u8(5);
    ASSERT_TRUE(taken.ok());
    EXPECT_GE(taken.value().capacity(), 100u);
    EXPECT_EQ(taken.value().size(), 5u);
    EXPECT_EQ(ws.recycled_count(), 1u);
}

TEST(Workspace, RecyclingKeepsAtMostTwoBuffers) {
    Workspace ws;
    // Sizes 10, 11 and 12 are recycled in turn; the third is dropped and the first two keep their
    // order.
    for (int i = 0; i < 3; ++i) ws.recycle_u8(Bytes(10 + i));
    EXPECT_EQ(ws.recycled_count(), 2u);
    EXPECT_EQ(ws.recycled()[0].size(), 10u);
    EXPECT_EQ(ws.recycled()[1].size(), 11u);
}

TEST(Workspace, TakeZeroReturnsFirstRecycledWithCapacity) {
    Workspace ws;
    ws.recycle_u8(Bytes(64));
    auto taken = ws.take_u8(0);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(taken.value().size(), 0u);
    EXPECT_GE(taken.value().capacity(), 64u);
}

TEST(Workspace, StagedFreshIsZeroedAndNeverRecycled) {
    Workspace ws;
    auto fresh = ws.take_staged_u8(16, false);
    ASSERT_TRUE(fresh.ok());
    for (auto b : fresh.value()) EXPECT_EQ(b, 0);
    // Recycling a buffer with the false flag leaves the recycle list empty.
    ws.recycle_staged_u8(std::move(fresh.value()), false);
    EXPECT_EQ(ws.recycled_count(), 0u);
}

TEST(Workspace, RetainedBytesDecideThePoolLimit) {
    Workspace ws;
    Bytes exact;
    exact.reserve(augment::kWorkspaceRetainLimit);
    ws.recycle_u8(std::move(exact));
    EXPECT_FALSE(ws.exceeds_pool_limits());
    // A buffer reserved at exactly the limit stays within it, and any added capacity elsewhere in
    // the workspace pushes the total over.
    ws.blur_scratch.reserve(1);
    EXPECT_TRUE(ws.exceeds_pool_limits());
}
