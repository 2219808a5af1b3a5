// Mutable state of a Pipeline shared by concurrent calls: the key sequence and
// the workspace pool, each under its own lock with a poisoned flag.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "workspace/workspace.hpp"

namespace osterbrook {

struct KeySequence {
    std::mutex mutex;
    std::uint64_t next_key = 0;
    bool poisoned = false;
};

class WorkspacePool {
public:
    // The most recently returned workspace, or a new one; nullptr when poisoned.
    std::unique_ptr<augment::Workspace> take();
    // Returns false when the pool lock is poisoned (the workspace is released).
    bool give_back(std::unique_ptr<augment::Workspace> workspace);
    std::size_t size();
    void poison() {
        std::lock_guard<std::mutex> guard(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<augment::Workspace>> pool_;
    bool poisoned_ = false;
};

}  // namespace osterbrook
