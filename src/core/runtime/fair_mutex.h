#pragma once
// Fair one-permit locks for the shared parts of the application context.
//
// Commands are plain synchronous functions on a thread pool, so a lock is a ticket lock: every
// caller draws a number on arrival and the permit goes to the numbers in order. Under load (the
// one-second status poll next to a slow command) nobody is overtaken indefinitely.
//
// The context rule is that no code holds two context locks at once; that is what keeps the
// locks free of lock-order deadlocks. Debug builds (HARROWLYNE_DEBUG_CHECKS) check it per thread
// and abort with the names of both locks when a second one is taken. A lock that is not a part of
// the context (the helper-traffic lock, say) is made with LockKind::Plain and is not counted.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace hl {

enum class LockKind {
  Context,  // counted by the one-lock-at-a-time check
  Plain,    // not counted
};

class FairMutex {
 public:
  explicit FairMutex(const char* name = "unnamed", LockKind kind = LockKind::Context)
      : name_(name), kind_(kind) {}
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  // Waits for the permit behind every caller that arrived earlier. Never fails.
  void lock();
  void unlock();

  // Holder plus waiters, for diagnostics and for tests that must order arrivals.
  std::size_t queue_length() const;

  const char* name() const { return name_; }
  LockKind kind() const { return kind_; }

 private:
  const char* name_;
  LockKind kind_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// Number of context locks the calling thread holds (always 0 without HARROWLYNE_DEBUG_CHECKS).
int context_locks_held_by_this_thread();

template <typename T>
class Guarded;

// The held permit of a Guarded<T> with access to the value; released when it goes out of scope
// or by unlock(). Not to be handed to another thread.
template <typename T>
class GuardedLock {
 public:
  GuardedLock(GuardedLock&& other) noexcept
      : mutex_(std::exchange(other.mutex_, nullptr)), value_(other.value_) {}
  GuardedLock& operator=(GuardedLock&& other) noexcept {
    if (this != &other) {
      unlock();
      mutex_ = std::exchange(other.mutex_, nullptr);
      value_ = other.value_;
    }
    return *this;
  }
  GuardedLock(const GuardedLock&) = delete;
  GuardedLock& operator=(const GuardedLock&) = delete;
  ~GuardedLock() { unlock(); }

  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }
  T& get() const { return *value_; }

  bool owns_lock() const { return mutex_ != nullptr; }
  void unlock() {
    if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
  }

 private:
  friend class Guarded<T>;
  GuardedLock(FairMutex& mutex, T& value) : mutex_(&mutex), value_(&value) { mutex.lock(); }

  FairMutex* mutex_;
  T* value_;
};

// A value reachable only through its fair lock: `auto g = guarded.lock(); g->field = 1;`.
template <typename T>
class Guarded {
 public:
  explicit Guarded(const char* name = "unnamed", LockKind kind = LockKind::Context)
      : mutex_(name, kind), value_() {}
  Guarded(T value, const char* name, LockKind kind = LockKind::Context)
      : mutex_(name, kind), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] GuardedLock<T> lock() { return GuardedLock<T>(mutex_, value_); }

  // A copy of the value, taken under the lock.
  T snapshot() {
    auto guard = lock();
    return *guard;
  }

  FairMutex& mutex() { return mutex_; }

 private:
  FairMutex mutex_;
  T value_;
};

}  // namespace hl
