// Time to save and to load a state filled to every bound (100 notifications, 50 sessions, 60 days,
// 3 recent connections) plus a catalogue of profiles: the cost every state change pays.
//
// After Google Benchmark's table it prints two ratios, each measured interleaved with its
// reference in the same run: "state_save_ratio" (save_app_state over a bare write, flush and
// rename of the same text; goal <= 1.2) and "json_reader_ratio" (nlohmann parsing the file's text
// into its tree over the strict reader decoding it into the state; goal >= 1.0).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "core/state/bookkeeping.h"
#include "core/state/state_file.h"
#include "core/state/state_json.h"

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

// The reference a save is held to: the same text written to a new file beside the target, flushed
// and renamed over it.
void bare_write_flush_rename(const std::filesystem::path& path, const std::string& text) {
  const std::string temp = path.string() + ".bare";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    std::abort();
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs `a` and `b` in turns, `rounds` times each; the medians in microseconds.
template <class A, class B>
std::pair<double, double> interleaved(int rounds, A a, B b) {
  std::vector<double> as, bs;
  const auto timed = [](auto& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (int i = 0; i < rounds; ++i) {
    as.push_back(timed(a));
    bs.push_back(timed(b));
  }
  return {median(as), median(bs)};
}

void print_ratios() {
  const StateFolder folder;
  const hl::AppState state = full_state();
  const std::string text = hl::app_state_to_pretty_json(state);

  const auto [save_us, bare_us] = interleaved(
      200, [&] { (void)hl::save_app_state(folder.file(), state); },
      [&] { bare_write_flush_rename(folder.file(), text); });
  std::printf("state save %.0f us against a bare write + flush + rename %.0f us (%zu bytes)\n",
              save_us, bare_us, text.size());
  std::printf("state_save_ratio=%.2f (goal <= 1.2)\n", save_us / bare_us);

  const auto [strict_us, nlohmann_us] = interleaved(
      500,
      [&] {
        auto parsed = hl::json::parse<hl::AppState>(text);
        if (!parsed.ok()) std::abort();
        benchmark::DoNotOptimize(parsed);
      },
      [&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); });
  std::printf("strict reader %.0f us against nlohmann's parse %.0f us\n", strict_us, nlohmann_us);
  std::printf("json_reader_ratio=%.2f (goal >= 1.0)\n", nlohmann_us / strict_us);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
