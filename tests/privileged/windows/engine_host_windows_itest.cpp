// What the helper does with the user's files and engines on Windows: reads only plain files the
// user owns, keeps the engine's files in a folder of the administrators, records the engine it
// starts and stops only that one, and keeps waited runs short. The test child stands in for the
// engine.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/windows/win32.h"
#include "privileged/engine_host.h"
#include "privileged/ipc/helper_transport.h"
#include "privileged/windows/engine_records.h"
#include "support/temp_dir.h"
#include "support/windows/test_child.h"

namespace hl {
namespace {

std::string read_outcome(const std::filesystem::path& path, std::size_t max = 64) {
  auto read = read_user_file(path, HelperUser{}, max);
  return read.ok() ? "ok:" + *read : "refused:" + read.error().text();
}

TEST(WindowsEngineHost, OnlyPlainFilesOfTheUserAreRead) {
  test::TempDir dir;
  test::write_file(dir / "openvpn.conf", "client\n");
  test::write_file(dir / "big.conf", std::string(65, 'x'));
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read_outcome(dir / "openvpn.conf"), "ok:client\n");
  EXPECT_EQ(read_outcome(dir / "big.conf"), "refused:it is larger than 64 bytes");
  // A folder does not even open as a file; a missing file neither.
  for (const char* name : {"folder", "missing.conf"})
    EXPECT_TRUE(read_outcome(dir / name).starts_with("refused:")) << read_outcome(dir / name);
}

// Whether the system keeps the owner a new folder is given. (Wine does not: every file is the
// user's, whatever was asked.)
bool owners_are_kept() {
  test::TempDir dir;
  const auto probe = dir / "probe";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;FA;;;BA)", SDDL_REVISION_1,
                                                         &descriptor, nullptr);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  ::CreateDirectoryW(probe.c_str(), &attributes);
  ::LocalFree(descriptor);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  const bool kept =
      ::GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &read) == ERROR_SUCCESS &&
      ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  ::LocalFree(read);
  return kept;
}

TEST(WindowsEngineHost, TheRunFolderBelongsToTheAdministrators) {
  // The folder is trusted only when the administrators own it; without owners there is no run.
  if (!owners_are_kept()) GTEST_SKIP() << "this system does not keep file owners (Wine)";
  auto folder = prepare_run_folder(HelperUser{}, "client\n");
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  EXPECT_EQ(*folder, run_folder_path(HelperUser{}));
  EXPECT_EQ(test::read_file(*folder / "openvpn.conf"), "client\n");
  for (const char* name : {"openvpn.log", "openvpn.pid", "openvpn.status"})
    EXPECT_TRUE(std::filesystem::is_regular_file(*folder / name)) << name;

  // A copy of the credentials is made only with the engine's start; one left over goes.
  test::write_file(*folder / "openvpn.auth", "stale");
  ASSERT_TRUE(prepare_run_folder(HelperUser{}, "client\n").ok());
  EXPECT_FALSE(std::filesystem::exists(*folder / "openvpn.auth"));

  // The record in this folder is believed: the user's engine is ended by a new start and stopped
  // by its PID.
  for (const bool by_pid : {false, true}) {
    auto pid = start_engine_detached(test::test_child_path(), {"sleep"}, *folder);
    ASSERT_TRUE(pid.ok()) << pid.error().text();
    const win32::Handle engine(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, *pid));
    if (by_pid) {
      const auto stop = stop_user_engine(HelperUser{}, *pid, false);
      ASSERT_TRUE(stop.ok()) << stop.error().text();
      EXPECT_EQ(*stop, EngineStop::Stopped);
    } else {
      EXPECT_TRUE(end_user_engine(HelperUser{}).ok());
    }
    EXPECT_EQ(::WaitForSingleObject(engine.get(), 0), WAIT_OBJECT_0);
    ::TerminateProcess(engine.get(), 1);
  }
}

// Any user may make C:\ProgramData\Harrowlyne before the helper first runs; whatever stands
// there that is not the administrators' folder is moved aside (its owner keeps it) and the folder
// made anew, or the start fails saying why, never with a bare "could not".
TEST(WindowsEngineHost, WhatAnotherUserLeftInTheRunFoldersPlaceIsMovedAside) {
  const auto root = run_folder_path(HelperUser{}).parent_path();
  const auto data = root.parent_path();
  const auto set_aside = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      if (entry.path().filename().wstring().starts_with(root.filename().wstring() + L".untrusted-"))
        found.push_back(entry.path());
    }
    return found;
  };
  std::filesystem::remove_all(root);
  for (const auto& old : set_aside())
    std::filesystem::remove_all(old);
  // A file in the folder's place, where no folder can be made.
  test::write_file(root, "taken");

  auto folder = prepare_run_folder(HelperUser{}, "client\n");
  const auto aside = set_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(aside[0]), "taken");
  EXPECT_TRUE(std::filesystem::is_directory(root));
  // (Under Wine, which keeps no owners, the test build takes the helper's own account as the
  // administrators: the new folder passes there too.)
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  EXPECT_EQ(test::read_file(*folder / "openvpn.conf"), "client\n");
  std::filesystem::remove_all(aside[0]);
}

// A process watched by handle, so that its PID stays its own while the test looks at it.
struct Watched {
  std::uint32_t pid = 0;
  win32::Handle process;
  bool running() const { return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
};

Watched start_recorded(const std::filesystem::path& folder) {
  auto pid = start_engine_detached(test::test_child_path(), {"sleep"}, folder);
  EXPECT_TRUE(pid.ok()) << (pid.ok() ? "" : pid.error().text());
  if (!pid.ok()) return {};
  return {*pid, win32::Handle(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, *pid))};
}

struct EndsAll {
  std::vector<Watched*> processes;
  ~EndsAll() {
    for (Watched* watched : processes) {
      if (watched->process.valid()) ::TerminateProcess(watched->process.get(), 1);
    }
  }
};

std::string stop_outcome(const std::optional<std::filesystem::path>& folder, std::uint32_t pid) {
  const auto stop = stop_engine_recorded_in(folder, pid);
  if (!stop.ok()) return "error:" + stop.error().text();
  switch (stop->outcome) {
    case EngineStop::Stopped:
      return "stopped";
    case EngineStop::NoSuchProcess:
      return "no such process";
    case EngineStop::NotAnEngine:
      return "not an engine";
  }
  return "?";
}

TEST(WindowsEngineRecord, StopsGoByTheRecordAlone) {
  test::TempDir folder;
  Watched engine = start_recorded(folder.path());
  DWORD other_pid = 0;
  Watched other{0, test::start_test_child(L"sleep", &other_pid)};
  other.pid = other_pid;
  EndsAll cleanup{{&engine, &other}};
  ASSERT_TRUE(engine.running());
  ASSERT_TRUE(other.running());
  const auto record = parse_engine_record(test::read_file(folder / "engine"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, engine.pid);

  // Another process of the user's, the engine without a record to believe, and PID 0.
  EXPECT_EQ(stop_outcome(folder.path(), other.pid), "not an engine");
  EXPECT_EQ(stop_outcome(std::nullopt, engine.pid), "not an engine");
  EXPECT_TRUE(stop_outcome(folder.path(), 0).starts_with("error:"));
  // A record whose PID another process holds now: that process started at another time.
  test::write_file(folder / "engine", format_engine_record({other.pid, record->started}));
  EXPECT_EQ(stop_outcome(folder.path(), other.pid), "not an engine");
  EXPECT_TRUE(end_engine_recorded_in(folder.path()).ok());
  EXPECT_TRUE(other.running());
  EXPECT_TRUE(engine.running());

  test::write_file(folder / "engine", format_engine_record(*record));
  EXPECT_EQ(stop_outcome(folder.path(), engine.pid), "stopped");
  EXPECT_FALSE(engine.running());  // ended before the answer, so its files can go
  EXPECT_EQ(stop_outcome(folder.path(), engine.pid), "no such process");
  EXPECT_TRUE(other.running());
}

TEST(WindowsEngineRecord, ANewStartFirstEndsTheEngineRecordedBefore) {
  test::TempDir folder;
  Watched first = start_recorded(folder.path());
  Watched second;
  EndsAll cleanup{{&first, &second}};
  ASSERT_TRUE(first.running());
  // What a start does before it starts the next engine.
  ASSERT_TRUE(end_engine_recorded_in(folder.path()).ok());
  EXPECT_FALSE(first.running());
  second = start_recorded(folder.path());
  EXPECT_TRUE(second.running());
  EXPECT_EQ(parse_engine_record(test::read_file(folder / "engine"))->pid, second.pid);
  // The ended engine's record names nothing any more; the new one's is the one that counts.
  EXPECT_EQ(stop_outcome(folder.path(), first.pid), "no such process");
  ASSERT_TRUE(end_engine_recorded_in(folder.path()).ok());
  EXPECT_FALSE(second.running());
}

// A stop removes its engine's files once that engine has ended, and only while the folder's
// record still names it: between the end and the removal her other session may have taken the
// folder over for the next engine. The test stands in that gap: the stop is made, then the folder
// changes hands, then the stopped engine's removal runs.
TEST(WindowsEngineRecord, AStoppedEnginesFilesGoOnlyWhileTheRecordNamesIt) {
  using Meanwhile =
      std::function<void(const std::filesystem::path&, const EngineRecord&, Watched&)>;
  // (Any SID's text does for the user who may read the engine's output.)
  const auto next_start = [](const std::filesystem::path& folder) {
    const Status taken = take_run_folder(folder, "next\n", L"WD");
    ASSERT_TRUE(taken.ok()) << taken.error().text();
  };
  const struct {
    const char* meanwhile;
    Meanwhile happen;
    bool removed;
  } cases[] = {
      {"nothing", [](auto&, auto&, auto&) {}, true},
      {"the next start took the folder over, its engine not yet recorded",
       [&](const auto& folder, auto&, auto&) { next_start(folder); }, false},
      {"the next engine was started and recorded",
       [&](const auto& folder, auto&, Watched& next) {
         next_start(folder);
         next = start_recorded(folder);
       },
       false},
      {"a later process under the same PID was recorded",
       [](const auto& folder, const EngineRecord& stopped, auto&) {
         test::write_file(folder / "engine",
                          format_engine_record({stopped.pid, stopped.started + 1}));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    test::TempDir dir;
    const std::filesystem::path folder = dir.path();
    ASSERT_TRUE(take_run_folder(folder, "first\n", L"WD").ok());
    Watched engine = start_recorded(folder);
    Watched next;
    EndsAll cleanup{{&engine, &next}};
    const auto stop = stop_engine_recorded_in(folder, engine.pid);
    ASSERT_TRUE(stop.ok()) << stop.error().text();
    ASSERT_EQ(stop->outcome, EngineStop::Stopped);
    EXPECT_FALSE(engine.running());

    c.happen(folder, stop->engine, next);
    if (HasFatalFailure()) return;
    const auto record = [&] {
      return std::filesystem::exists(folder / "engine") ? test::read_file(folder / "engine")
                                                        : "none";
    };
    const std::string record_before = record();
    remove_ended_engine_files(folder, stop->engine);
    for (const char* name : {"openvpn.conf", "openvpn.log", "openvpn.pid", "openvpn.status"})
      EXPECT_NE(std::filesystem::exists(folder / name), c.removed) << name;
    EXPECT_EQ(record(), c.removed ? "none" : record_before);
  }
}

TEST(WindowsEngineHost, WaitedRunsAreShortAndTheirOutputBounded) {
  using namespace std::chrono_literals;
  test::TempDir folder;
  const std::filesystem::path engine = test::test_child_path();
  // A client whose end of the channel is closed: the helper's end sees it gone.
  const std::wstring pipe_name = win32::wide(ipc::new_helper_pipe_name());
  const win32::Handle helper_end(::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
                                                    PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                                    nullptr));
  ASSERT_TRUE(helper_end.valid());
  ::CloseHandle(::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr));

  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
    ipc::PipeHandle client;
    std::int32_t exit_code;
    std::size_t captured;
    std::optional<std::string> wait_failure;
    bool client_left;
  };
  const Row rows[] = {
      {"output beyond the bound is read and dropped",
       {"flood", "1048576"},
       60s,
       ipc::kInvalidPipeHandle,
       3,
       kMaxCapturedBytes,
       std::nullopt,
       false},
      {"stopped at its limit",
       {"sleep"},
       300ms,
       ipc::kInvalidPipeHandle,
       1,
       0,
       waited_run_too_long(win32::utf8(engine.wstring()), 300ms),
       false},
      {"what it started goes with it and leaves the output",
       {"leave-child"},
       60s,
       ipc::kInvalidPipeHandle,
       0,
       0,
       std::nullopt,
       false},
      {"stopped when the client leaves",
       {"sleep"},
       60s,
       helper_end.get(),
       1,
       0,
       std::nullopt,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto run =
        run_engine_waited(engine, row.args, folder.path(), std::nullopt, row.limit, row.client);
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run->exit_code, row.exit_code);
    EXPECT_EQ(run->out.size(), row.captured);
    EXPECT_EQ(run->err.size(), row.captured);
    EXPECT_EQ(run->wait_failure, row.wait_failure);
    EXPECT_EQ(run->client_left, row.client_left);
  }
}

}  // namespace
}  // namespace hl
