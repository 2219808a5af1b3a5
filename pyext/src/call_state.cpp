/*
 * Hands out reusable workspaces under one mutex; once poisoned, take yields nullptr and give_back
 * refuses, so callers must check both results.
 */
#include "call_state.hpp"

namespace osterbrook {

std::unique_ptr<augment::Workspace> WorkspacePool::take() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (poisoned_) return nullptr;
        if (!pool_.empty()) {
            auto workspace = std::move(pool_.back());
            pool_.pop_back();
            return workspace;
        }
    }
    // An empty pool allocates outside the lock, so concurrent calls do not wait on it.
    return std::make_unique<augment::Workspace>();
}

bool WorkspacePool::give_back(std::unique_ptr<augment::Workspace> workspace) {
    // The size test needs no lock: an oversized workspace is simply released.
    const bool keep = !workspace->exceeds_pool_limits();
    std::lock_guard<std::mutex> guard(mutex_);
    if (poisoned_) return false;
    // A full pool or an oversized workspace is freed here, still reporting success.
    if (keep && pool_.size() < augment::kWorkspacePoolCapacity) pool_.push_back(std::move(workspace));
    return true;
}

std::size_t WorkspacePool::size() {
    std::lock_guard<std::mutex> guard(mutex_);
    return pool_.size();
}

}  // namespace osterbrook
