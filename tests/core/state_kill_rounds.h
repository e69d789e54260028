#pragma once
// A process saving the state file in a loop, killed at a random moment of a save, again and again:
// after each kill the file holds the last completed save or the one under way, whole. Shared by
// the crash test and its soak.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/state/bookkeeping.h"
#include "core/state/state_file.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace hl::test {

// A state that depends on one number only, big enough that a save takes many writes' worth of
// bytes; the generation is also the notification counter, so a default state (0) stands out.
inline AppState state_for(std::uint64_t generation) {
  AppState state;
  const auto g = static_cast<std::int64_t>(generation);
  state.catalog_synced_at = g;
  state.last_connected = "srv" + std::to_string(generation);
  for (int i = 0; i < 50; ++i) {
    push_session_record(state, {"s" + std::to_string(i), g, g + i, generation, generation, "server",
                                "DE", "openvpn"});
  }
  for (int i = 0; i < 100; ++i) {
    insert_notification(state, "info", "generation " + std::to_string(generation),
                        std::string(200, static_cast<char>('a' + i % 26)), g);
  }
  state.next_notification_id = generation;
  return state;
}

[[noreturn]] inline void run_saver(const std::filesystem::path& path, int report_fd) {
  std::uint64_t generation = load_app_state(path).next_notification_id;
  for (;;) {
    ++generation;
    if (!save_app_state(path, state_for(generation)).ok()) _exit(3);
    // Reported only once the save has returned: from here on the file must never be older.
    if (::write(report_fd, &generation, sizeof generation) != sizeof generation) _exit(4);
  }
}

// `rounds` kills, each after at least one completed save.
inline void kill_savers(int rounds) {
  TempDir dir;
  const std::filesystem::path path = dir / "data/app-state.json";
  ASSERT_TRUE(save_app_state(path, state_for(1)).ok());

  std::mt19937 random(12345);
  std::uint64_t confirmed = 1;
  int saves_seen = 0;
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = fork_alone();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      run_saver(path, fds[1]);
    }
    ::close(fds[1]);

    // Wait for its first completed save, then kill it at a random moment of the following ones (a
    // save takes from microseconds on tmpfs to tens of milliseconds with a real flush).
    std::chrono::steady_clock::time_point deadline{};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (deadline != std::chrono::steady_clock::time_point{} ? now >= deadline : now >= give_up) {
        break;
      }
      const auto until = deadline != std::chrono::steady_clock::time_point{} ? deadline : give_up;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
      pollfd p{fds[0], POLLIN, 0};
      timespec timeout{0, static_cast<long>(left.count() % 1'000'000) * 1000};
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
      if (::ppoll(&p, 1, &timeout, nullptr) <= 0) continue;
      std::uint64_t generation = 0;
      if (::read(fds[0], &generation, sizeof generation) != sizeof generation) break;
      confirmed = std::max(confirmed, generation);
      ++saves_seen;
      if (deadline == std::chrono::steady_clock::time_point{}) {
        deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 40'000);
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver stopped by itself with status " << status;
    std::uint64_t generation = 0;
    while (::read(fds[0], &generation, sizeof generation) == sizeof generation) {
      confirmed = std::max(confirmed, generation);
    }
    ::close(fds[0]);

    const AppState loaded = load_app_state(path);
    const std::uint64_t found = loaded.next_notification_id;
    ASSERT_GE(found, confirmed) << "round " << round << ": a completed save was lost";
    ASSERT_LE(found, confirmed + 1) << "round " << round;
    ASSERT_TRUE(loaded == state_for(found)) << "round " << round << ": mixed or torn state";
    confirmed = found;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "data/app-state.json.broken"));
  EXPECT_GE(saves_seen, rounds) << "the saver hardly ran; the kills tested little";
}

}  // namespace hl::test
