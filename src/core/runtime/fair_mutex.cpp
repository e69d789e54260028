/*
 * A ticket lock: lock() draws next_ticket_ and waits on cv_ until serving_ reaches that number,
 * and unlock() advances serving_, so the permit passes in arrival order. In debug builds
 * thread-local counters record how many context locks a thread holds and the name of the first.
 */
#include "core/runtime/fair_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace hl {
namespace {

#ifdef HARROWLYNE_DEBUG_CHECKS
thread_local int tls_context_locks = 0;
thread_local const char* tls_first_held = nullptr;

[[noreturn]] void abort_second_context_lock(const char* taking, const char* held) {
  std::fprintf(stderr,
               "harrowlyne: context lock `%s` taken while context lock `%s` is held on the same "
               "thread; no code may hold two context locks at once\n",
               taking, held);
  std::fflush(stderr);
  std::abort();
}
#endif

}  // namespace

void FairMutex::lock() {
#ifdef HARROWLYNE_DEBUG_CHECKS
  // Checked before waiting: a nested hold may be the very thing that would deadlock here.
  if (kind_ == LockKind::Context && tls_context_locks > 0) {
    abort_second_context_lock(name_, tls_first_held);
  }
#endif
  {
    std::unique_lock lock(m_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return serving_ == ticket; });
  }
#ifdef HARROWLYNE_DEBUG_CHECKS
  if (kind_ == LockKind::Context) {
    if (tls_context_locks++ == 0) tls_first_held = name_;
  }
#endif
}

void FairMutex::unlock() {
#ifdef HARROWLYNE_DEBUG_CHECKS
  // The count never drops below zero, even for an unlock on a thread that counted no lock.
  if (kind_ == LockKind::Context && tls_context_locks > 0) {
    if (--tls_context_locks == 0) tls_first_held = nullptr;
  }
#endif
  {
    std::lock_guard lock(m_);
    ++serving_;
  }
  // Every waiter checks whether its number is up; only one proceeds.
  cv_.notify_all();
}

std::size_t FairMutex::queue_length() const {
  std::lock_guard lock(m_);
  // With next_ticket_ 5 and serving_ 3, tickets 3 and 4 are out: the holder and one waiter, giving
  // 2.
  return static_cast<std::size_t>(next_ticket_ - serving_);
}

int context_locks_held_by_this_thread() {
#ifdef HARROWLYNE_DEBUG_CHECKS
  return tls_context_locks;
#else
  return 0;
#endif
}

}  // namespace hl
