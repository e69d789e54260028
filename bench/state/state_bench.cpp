// Time to save and to load a state filled to every bound (100 notifications, 50 sessions, 60 days,
// 3 recent connections) plus a catalogue of profiles: the cost every state change pays.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/state/bookkeeping.h"
#include "core/state/state_file.h"

namespace {

hl::AppState full_state() {
  hl::AppState state;
  for (int i = 0; i < 40; ++i) {
    hl::StoredProfile profile;
    profile.id = "srv" + std::to_string(i);
    profile.name = "City " + std::to_string(i);
    profile.location = "node" + std::to_string(i) + ".example.test:1194";
    profile.country_code = "DE";
    profile.city = profile.name;
    profile.endpoint = profile.location;
    profile.latency_ms = 20 + i;
    profile.server_id = i;
    state.profiles.push_back(profile);
  }
  for (int i = 0; i < 60; ++i) {
    char day[32];
    std::snprintf(day, sizeof day, "2025-%02d-%02d", 1 + i / 28, 1 + i % 28);
    hl::add_daily_usage(state, day, 1'000'000'000ull * i, 50'000'000ull * i);
  }
  for (int i = 0; i < 50; ++i) {
    hl::push_session_record(state, {"srv" + std::to_string(i % 40) + "-" + std::to_string(i),
                                    1'741'000'000 + i * 3600, 1'741'001'800 + i * 3600,
                                    123'456'789ull * i, 9'876'543ull * i, "City", "DE", "openvpn"});
  }
  for (int i = 0; i < 100; ++i) {
    hl::insert_notification(state, "success", "Connected",
                            "You are connected to City " + std::to_string(i) + ".",
                            1'741'000'000 + i);
  }
  for (int i = 0; i < 3; ++i) {
    hl::push_recent_connection(state, {"srv" + std::to_string(i), "City", "DE", 1'741'000'000 + i});
  }
  return state;
}

class StateFolder {
 public:
  StateFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "harrowlyne-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~StateFolder() { std::filesystem::remove_all(path_); }
  std::filesystem::path file() const { return path_ / "app-state.json"; }

 private:
  std::filesystem::path path_;
};

void BM_SaveAppState(benchmark::State& bench) {
  const StateFolder folder;
  const hl::AppState state = full_state();
  for (auto _ : bench) {
    if (!hl::save_app_state(folder.file(), state).ok()) bench.SkipWithError("save failed");
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(folder.file())));
}
BENCHMARK(BM_SaveAppState)->Unit(benchmark::kMicrosecond);

void BM_LoadAppState(benchmark::State& bench) {
  const StateFolder folder;
  if (!hl::save_app_state(folder.file(), full_state()).ok()) std::abort();
  for (auto _ : bench) {
    hl::AppState loaded = hl::load_app_state(folder.file());
    if (loaded.notifications.size() != 100) bench.SkipWithError("load fell back to defaults");
    benchmark::DoNotOptimize(loaded);
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(folder.file())));
}
BENCHMARK(BM_LoadAppState)->Unit(benchmark::kMicrosecond);

// The text alone, without the file system's flush: what the state lock is held for besides I/O.
void BM_FormatAppState(benchmark::State& bench) {
  const hl::AppState state = full_state();
  for (auto _ : bench)
    benchmark::DoNotOptimize(hl::app_state_to_pretty_json(state));
}
BENCHMARK(BM_FormatAppState)->Unit(benchmark::kMicrosecond);

}  // namespace
