// A mutex guarding one value that becomes poisoned, permanently, when an
// exception unwinds through a scope holding it: the guarded value may have
// been left half-updated, so later users must refuse it instead of trusting it.
// Free of Python so that it can be unit-tested natively.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace osterbrook {

template <class T>
class PoisonableMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonableMutex& owner)
            : owner_(owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_ = true;
        }

        bool poisoned() const { return owner_.poisoned_; }
        // For faults reported as values rather than exceptions.
        void poison() { owner_.poisoned_ = true; }
        T& value() { return owner_.value_; }

    private:
        PoisonableMutex& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    PoisonableMutex() = default;
    explicit PoisonableMutex(T value) : value_(std::move(value)) {}
    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    // Blocks until the lock is free. Check Guard::poisoned() before using the value.
    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // written and read only with mutex_ held
    T value_{};
};

}  // namespace osterbrook
