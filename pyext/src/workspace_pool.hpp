// The workspaces one Pipeline keeps between calls. The lock is held only to
// pop or push, never while a call runs; a call owns its workspace exclusively.
// Free of Python so that it can be unit-tested natively.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "poisonable_mutex.hpp"
#include "workspace/workspace.hpp"

namespace osterbrook {

class WorkspacePool {
public:
    // The most recently returned workspace, or a new one when the pool is
    // empty; nullptr when the pool lock is poisoned.
    std::unique_ptr<augment::Workspace> take() {
        {
            auto pool = workspaces_.lock();
            if (pool.poisoned()) return nullptr;
            if (!pool.value().empty()) {
                std::unique_ptr<augment::Workspace> workspace = std::move(pool.value().back());
                pool.value().pop_back();
                return workspace;
            }
        }
        return std::make_unique<augment::Workspace>();  // outside the lock
    }

    // Gives a workspace back after a call, whether the call succeeded or not.
    // It is released instead when it retains too much (tested without the
    // lock) or the pool is full. False when the pool lock is poisoned; the
    // workspace is then released.
    bool give_back(std::unique_ptr<augment::Workspace> workspace) {
        if (workspace != nullptr && workspace->exceeds_pool_limits()) workspace.reset();
        auto pool = workspaces_.lock();
        if (pool.poisoned()) return false;
        if (workspace != nullptr && pool.value().size() < augment::kWorkspacePoolCapacity) {
            pool.value().push_back(std::move(workspace));
        }
        return true;
    }

    std::size_t size() {
        auto pool = workspaces_.lock();
        return pool.value().size();
    }

    // The lock itself, for callers that must poison it explicitly.
    PoisonableMutex<std::vector<std::unique_ptr<augment::Workspace>>>& mutex() { return workspaces_; }

private:
    PoisonableMutex<std::vector<std::unique_ptr<augment::Workspace>>> workspaces_;
};

}  // namespace osterbrook
