// The privileged boundary with the real engine: profiles that get past the checks are run by the
// real helper with the real engine in a private network namespace, each trying to run an "up"
// script, and no script may run; everything else is refused with a reason. Also the safe reads of
// the user's files and the life of a detached engine.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/fs.h"
#include "core/unique_fd.h"
#include "helper_fixture.h"
#include "privileged/engine_checks.h"
#include "privileged/engine_host.h"
#include "privileged/request_execution.h"
#include "services/openvpn/engine_control.h"
#include "support/forked.h"
#include "support/hang_guard.h"
#include "support/process_end.h"
#include "support/temp_dir.h"

namespace hl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::Response;

constexpr const char* kEngine = "/usr/sbin/openvpn";

// A peer-to-peer profile without a server: the engine opens its tunnel at once, which is when an
// "up" script would run.
constexpr const char* kOpensAtOnce = "ifconfig 10.199.0.1 10.199.0.2\nremote 127.0.0.1 1\nverb 3\n";

// Waits until a process just forked has exec'd and runs.
bool eventually_running(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe.filename() != "privileged_netns_tests" && process_running(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Zombie children of `parent` (the helper must leave none behind).
int zombie_children(pid_t parent) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends meanwhile fails the read (ESRCH), which a file stream would throw.
    const auto read = read_whole_file(entry.path() / "stat");
    if (!read.ok()) continue;
    const std::string& text = read.value();
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    const char state = text[close + 2];
    const pid_t ppid = std::atoi(text.c_str() + close + 4);
    if (ppid == parent && state == 'Z') ++count;
  }
  return count;
}

class EngineBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_privileges()) GTEST_SKIP() << *why;
    if (::access(kEngine, X_OK) != 0) GTEST_SKIP() << "needs the engine at " << kEngine;
    // Detached engines outlive the helper; this process adopts them so that it can reap them (the
    // init of a test container may not).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    folder_ = dir_.path() / "vpn";
    fs::create_directories(folder_);
    fs::permissions(dir_.path(), fs::perms(0755));
    script_ = (folder_ / "up.sh").string();
    marker_ = (folder_ / "marker").string();
    write_file(script_, "#!/bin/sh\necho ran > " + marker_ + "\n");
    fs::permissions(script_, fs::perms(0755));
    write_file(folder_ / "openvpn.auth", "user\npass\n");
  }

  std::string in(const std::string& name) const { return (folder_ / name).string(); }
  std::vector<std::string> args(bool with_auth) const {
    std::vector<std::string> list = {"--config", in("openvpn.conf")};
    if (with_auth) list.insert(list.end(), {"--auth-user-pass", in("openvpn.auth")});
    list.insert(list.end(), {"--writepid", in("openvpn.pid"), "--log", in("openvpn.log"),
                             "--status", in("openvpn.status"), "1", "--verb", "3", "--dev",
                             "Harrowlyne", "--dev-type", "tun"});
    return list;
  }
  // Replaces $UP with the script's path.
  std::string expand(std::string text) const {
    for (std::size_t at; (at = text.find("$UP")) != std::string::npos;)
      text.replace(at, 3, script_);
    return text;
  }

  // Waits until the engine has set up its link (the tunnel is open by then) or has ended; the log.
  std::string wait_for_engine(pid_t pid, const fs::path& log) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      text = read_file(log);
      if (text.find("link remote") != std::string::npos || !process_running(pid)) break;
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(200ms);  // an "up" script would have run by now
    return read_file(log);
  }

  TempDir dir_;
  fs::path folder_;
  std::string script_;
  std::string marker_;
};

TEST_F(EngineBoundary, TheHarnessWouldRunAnUpScriptIfOneGotThrough) {
  std::string output;
  write_file(in("direct.conf"), kOpensAtOnce);
  run_shell("timeout 10 unshare --net sh -c '" + std::string(kEngine) + " --config " +
                in("direct.conf") + " --dev Harrowlyne --dev-type tun --script-security 2 --up " +
                script_ + " --log " + in("direct.log") + " & p=$!; for i in $(seq 100); do [ -e " +
                marker_ + " ] && break; sleep 0.05; done; kill $p; wait $p'",
            &output);
  EXPECT_TRUE(fs::exists(marker_)) << read_file(in("direct.log"));
}

TEST_F(EngineBoundary, DifferentialEveryAcceptedProfileRunsNoScript) {
  // The user's own working files point at a root-only file: the helper must never write through
  // them. (inside the folder, so that only the helper's own handling of these files protects it)
  const fs::path victim = folder_ / "victim";
  write_file(victim, "root only\n");
  fs::permissions(victim, fs::perms(0600));
  for (const char* name : {"openvpn.log", "openvpn.pid", "openvpn.status"})
    fs::create_symlink(victim, in(name));

  const std::string harness = kOpensAtOnce;
  const std::string bom = "\xEF\xBB\xBF";
  std::string crlf;
  for (const char c : harness) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string many_servers = harness;
  for (int i = 0; i < 64; ++i)
    many_servers += "remote 127.0.0.1 1\n";
  struct Case {
    const char* name;
    std::string profile;
    std::string refusal;       // empty: accepted and run
    bool opens_tunnel = true;  // the engine gets as far as opening its tunnel
  };
  const Case cases[] = {
      {"harness", harness, ""},
      {"comments", harness + "# up $UP\n;up $UP\n   ;  up $UP\nverb 3 # up $UP\n", ""},
      {"up as a value", harness + "pull-filter ignore \"up\"\n", ""},
      {"dash-prefixed permitted directive", "--verb 3\n" + harness, ""},
      {"carriage returns", crlf, ""},
      {"byte-order mark", bom + harness, ""},
      {"connection block",
       "<connection>\nremote 127.0.0.1 1\n</connection>\nifconfig 10.199.0.1 10.199.0.2\n", ""},
      {"script text inside a key block", harness + "<ca>\nup $UP\n</ca>\n", "", false},
      {"extra words after a permitted directive", harness + "verb 3 up $UP\n", "", false},
      {"dash-prefixed up", harness + "--up $UP\n", "directive `up` is not permitted in a profile"},
      {"quoted up", harness + "\"up\" $UP\n", "directive `up` is not permitted in a profile"},
      {"byte-order mark before up", bom + "up $UP\n" + harness,
       "directive `up` is not permitted in a profile"},
      {"include", harness + "config " + in("inner.conf") + "\n",
       "directive `config` is not permitted in a profile"},
      {"lone <x after ignore-unknown-option", "ignore-unknown-option <x\n<x\nup $UP\n" + harness,
       "directive `ignore-unknown-option` is not permitted in a profile"},
      {"unclosed block", harness + "<ca>\nup $UP\n", "block `<ca>` is not closed"},
      {"unknown block", harness + "<x>\nup $UP\n</x>\n",
       "block `<x>` is not permitted in a profile"},
      {"providers", harness + "providers " + in("evil") + "\n",
       "directive `providers` is not permitted in a profile"},
      {"plugin", harness + "plugin " + in("evil.so") + "\n",
       "directive `plugin` is not permitted in a profile"},
      {"log path", harness + "log " + victim.string() + "\n",
       "directive `log` is not permitted in a profile"},
      {"status path", harness + "status " + victim.string() + "\n",
       "directive `status` is not permitted in a profile"},
      {"writepid path", harness + "writepid " + victim.string() + "\n",
       "directive `writepid` is not permitted in a profile"},
      {"script level", "script-security 2\nup $UP\n" + harness,
       "directive `script-security` is not permitted in a profile"},
      {"line split by the engine", harness + "verb 3 " + std::string(250, 'a') + " up $UP\n",
       "line 4 is longer than 254 bytes"},
      {"more servers than the engine is given", many_servers,
       "it would give the engine 65 servers (`remote` lines and `<connection>` blocks, one per "
       "address of a server's name); at most 64 are accepted"},
  };

  HelperUnderTest helper({.folder = folder_.string()});
  ASSERT_TRUE(helper.connect()) << helper.error_output();
  int accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(marker_);
    write_file(in("openvpn.conf"), expand(c.profile));
    const Response reply = helper.send({"openvpn", args(false), true});
    if (!c.refusal.empty()) {
      EXPECT_EQ(
          reply,
          (Response{126, "", "openvpn request refused: " + in("openvpn.conf") + ": " + c.refusal}));
      continue;
    }
    ASSERT_EQ(reply.code, 0) << reply.err;
    const auto start = ipc::parse_detached_start(reply.out);
    ASSERT_TRUE(start) << reply.out;
    EXPECT_EQ(start->run_folder, "/run/harrowlyne/0");
    const std::string log = wait_for_engine(static_cast<pid_t>(start->pid),
                                            fs::path(start->run_folder) / "openvpn.log");
    if (c.opens_tunnel) {
      EXPECT_EQ(log.find("Options error"), std::string::npos) << log;
      EXPECT_NE(log.find("TUN/TAP device Harrowlyne opened"), std::string::npos) << log;
    }
    EXPECT_EQ(helper.send({"__kill", {std::to_string(start->pid), "1"}, false}),
              (Response{0, "", ""}));
    EXPECT_TRUE(reap_process(static_cast<pid_t>(start->pid), kHangGuard));
    EXPECT_FALSE(fs::exists(marker_)) << "the up script ran as root\n" << log;
    ++accepted;
  }
  EXPECT_EQ(accepted, 9);
  EXPECT_EQ(read_file(victim), "root only\n");
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(EngineBoundary, ServiceStyleProfileWithInlineBlocksIsAcceptedAndRuns) {
  std::string output;
  ASSERT_EQ(run_shell("cd " + folder_.string() +
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                          "-nodes -keyout ca.key"
                          " -out ca.crt -subj /CN=test-ca -days 1 && " +
                          kEngine + " --genkey tls-crypt tc.key",
                      &output),
            0)
      << output;
  const std::string profile =
      "client\r\ndev tun\r\ndev-type tun\r\nproto udp\r\nremote 127.0.0.1 1194\r\nnobind\r\n"
      "persist-key\r\npersist-tun\r\nremote-cert-tls server\r\ncipher AES-256-GCM\r\n"
      "auth SHA256\r\nverb 3\r\n<ca>\r\n" +
      read_file(in("ca.crt")) + "</ca>\r\n<tls-crypt>\r\n" + read_file(in("tc.key")) +
      "</tls-crypt>\r\n";
  // The service's profile as the client filters it (its "dev" line removed).
  std::string filtered;
  for (std::size_t at = 0; at < profile.size();) {
    const auto end = profile.find('\n', at);
    const std::string line = profile.substr(at, end - at + 1);
    if (!line.starts_with("dev ")) filtered += line;
    at = end + 1;
  }
  write_file(in("openvpn.conf"), filtered);
  HelperUnderTest helper({.folder = folder_.string()});
  ASSERT_TRUE(helper.connect()) << helper.error_output();
  const Response reply = helper.send({"openvpn", args(true), true});
  ASSERT_EQ(reply.code, 0) << reply.err;
  const auto start = ipc::parse_detached_start(reply.out);
  ASSERT_TRUE(start);
  const std::string log =
      wait_for_engine(static_cast<pid_t>(start->pid), fs::path(start->run_folder) / "openvpn.log");
  EXPECT_EQ(log.find("Options error"), std::string::npos) << log;
  EXPECT_TRUE(process_running(static_cast<pid_t>(start->pid))) << log;
  // The credentials reach the engine through a pipe it holds, never a file.
  EXPECT_FALSE(fs::exists("/run/harrowlyne/0/openvpn.auth"));
  std::error_code ec;
  EXPECT_TRUE(fs::read_symlink("/proc/" + std::to_string(start->pid) + "/fd/3", ec)
                  .string()
                  .starts_with("pipe:"))
      << ec.message();
  EXPECT_EQ(helper.send({"__kill", {std::to_string(start->pid), "0"}, false}),
            (Response{0, "", ""}));
  EXPECT_FALSE(fs::exists("/run/harrowlyne/0/openvpn.auth"));
  EXPECT_TRUE(reap_process(static_cast<pid_t>(start->pid), kHangGuard));
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(EngineBoundary, DetachedEngineOutlivesTheHelperAndLeavesNoZombie) {
  write_file(in("openvpn.conf"), kOpensAtOnce);
  auto helper =
      std::make_unique<HelperUnderTest>(HelperUnderTest::Options{.folder = folder_.string()});
  ASSERT_TRUE(helper->connect()) << helper->error_output();
  const Response reply = helper->send({"openvpn", args(false), true});
  ASSERT_EQ(reply.code, 0) << reply.err;
  const auto start = ipc::parse_detached_start(reply.out);
  ASSERT_TRUE(start);
  const auto pid = static_cast<pid_t>(start->pid);
  wait_for_engine(pid, fs::path(start->run_folder) / "openvpn.log");

  // The run folder: root's copy private, and the engine's output writable by root alone (served
  // here is root itself; another user reads it through an entry of its own, see the unprivileged
  // client's tests).
  struct stat st {};
  ASSERT_EQ(::lstat("/run/harrowlyne/0", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& [name, mode] :
       {std::pair{"openvpn.conf", 0600u}, std::pair{"openvpn.log", 0600u},
        std::pair{"openvpn.status", 0600u}, std::pair{"openvpn.pid", 0600u}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::lstat(("/run/harrowlyne/0/" + std::string(name)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  EXPECT_EQ(read_file("/run/harrowlyne/0/openvpn.pid"), std::to_string(pid) + "\n");

  EXPECT_TRUE(process_running(pid));
  EXPECT_EQ(zombie_children(helper->pid()), 0);
  EXPECT_EQ(helper->finish(), 0);
  helper.reset();
  EXPECT_TRUE(process_running(pid)) << "the engine ended with its helper";

  // A new helper may stop it: it is the engine, started with a profile in the run folder.
  HelperUnderTest next({.folder = folder_.string()});
  ASSERT_TRUE(next.connect()) << next.error_output();
  EXPECT_EQ(next.send({"__kill", {std::to_string(pid), "0"}, false}), (Response{0, "", ""}));
  EXPECT_TRUE(reap_process(pid, kHangGuard));
  EXPECT_EQ(next.finish(), 0);
}

// Another start that holds the machine's start lock (stopped in the moment it holds it, say) keeps
// a start waiting only so long: that start is refused with the reason and starts no engine. A
// start lets go of the lock once its engine is recorded: neither the engine nor its guard keeps it.
TEST_F(EngineBoundary, TheStartLockIsWaitedForOnlySoLongAndLetGoOnceRecorded) {
  write_file(in("openvpn.conf"), kOpensAtOnce);
  HelperUnderTest helper({.folder = folder_.string()});
  ASSERT_TRUE(helper.connect()) << helper.error_output();
  const char* lock_path = "/run/harrowlyne/start-lock";
  {
    const UniqueFd held(::open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    EXPECT_EQ(helper.send({"openvpn", args(false), true}),
              (Response{ipc::kCodeNotStarted, "",
                        "could not run openvpn: the start lock is held by another process for "
                        "longer than 5 s"}));
  }
  const Response reply = helper.send({"openvpn", args(false), true});
  ASSERT_EQ(reply.code, 0) << reply.err;
  const auto start = ipc::parse_detached_start(reply.out);
  ASSERT_TRUE(start);
  const UniqueFd lock(::open(lock_path, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(lock.valid());
  EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0) << "still held after the start";
  struct stat st {};
  ASSERT_EQ(::fstat(lock.get(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(helper.send({"__kill", {std::to_string(start->pid), "1"}, false}),
            (Response{0, "", ""}));
  EXPECT_TRUE(reap_process(static_cast<pid_t>(start->pid), kHangGuard));
  EXPECT_EQ(helper.finish(), 0);
}

// A helper that ends in the middle of a start (killed, with its client) leaves no engine behind
// that nobody recorded or follows: the engine goes with it. A start carried through names its
// engine in the PID file at once, before the engine has got that far itself.
TEST_F(EngineBoundary, AnEngineWhoseHelperEndsBeforeReleasingItGoesWithIt) {
  const HelperUser root{0, 0};
  const fs::path run = run_folder_path(root);
  for (const bool helper_ends : {true, false}) {
    SCOPED_TRACE(helper_ends ? "the helper ends first" : "the start is carried through");
    write_file(in("openvpn.conf"), kOpensAtOnce);
    const std::string named = in_forked_child([&] {
      auto folder = prepare_run_folder(root, kOpensAtOnce);
      if (!folder.ok()) return "no run folder: " + folder.error().text();
      std::string pid_file;
      auto pid =
          start_engine_detached(kEngine, args(false), *folder, std::nullopt, [&](std::uint32_t) {
            pid_file = read_file(*folder / "openvpn.pid");
            if (helper_ends) ::_exit(0);
          });
      return pid.ok() ? pid_file : pid.error().text();
    });
    const pid_t engine =
        helper_ends ? std::atoi(read_file(run / "openvpn.pid").c_str()) : std::atoi(named.c_str());
    ASSERT_GT(engine, 1) << named;
    if (helper_ends) {
      // Its own parent ends it, and reaps it unless it ends first itself.
      EXPECT_TRUE(reap_process(engine, kHangGuard)) << "an engine nobody follows runs on";
    } else {
      EXPECT_EQ(named, std::to_string(engine) + "\n");
      EXPECT_TRUE(process_running(engine));
      // Stopped as a disconnect stops it: this early in its start the engine may lose a SIGTERM.
      EXPECT_TRUE(stop_process(engine, kEngineStopGrace)) << "the engine runs on";
    }
  }
}

TEST_F(EngineBoundary, ArgumentAndFileAttacksAreRefused) {
  write_file(in("openvpn.conf"), kOpensAtOnce);
  const fs::path secret = folder_ / "secret.conf";
  write_file(secret, kOpensAtOnce);
  fs::permissions(secret, fs::perms(0600));
  fs::create_symlink(secret, in("inside-link.conf"));
  fs::create_symlink("/etc/shadow", in("outside-link.conf"));
  HelperUnderTest helper({.folder = folder_.string()});
  ASSERT_TRUE(helper.connect()) << helper.error_output();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reason;
  };
  auto with = [&](std::vector<std::string> extra) {
    auto list = args(false);
    list.insert(list.end(), extra.begin(), extra.end());
    return list;
  };
  auto config = [&](const std::string& path) {
    auto list = args(false);
    list[1] = path;
    return list;
  };
  const Case cases[] = {
      {"second --config", with({"--config", in("openvpn.conf")}),
       "openvpn option --config is given more than once"},
      {"path outside the folder", config("/etc/openvpn/x.conf"),
       "openvpn path /etc/openvpn/x.conf is outside the configuration directory"},
      {"link to a file outside", config(in("outside-link.conf")),
       "openvpn path " + in("outside-link.conf") + " is outside the configuration directory"},
      {"link to a root-only file inside", config(in("inside-link.conf")),
       "cannot read " + in("inside-link.conf") + ": it is a symbolic link"},
      {"folder as profile", config(folder_.string()),
       "cannot read " + folder_.string() + ": it is not a regular file"},
      {"script option", with({"--up", script_}), "openvpn option --up is not permitted"},
      {"script level", with({"--script-security", "2"}),
       "openvpn option --script-security is not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(helper.send({"openvpn", c.args, true}),
              (Response{126, "", "openvpn request refused: " + c.reason}));
  }
  EXPECT_EQ(helper.send({"sh", {"-c", "id"}, false}), (Response{126, "", "sh is not permitted"}));
  EXPECT_EQ(helper.finish(), 0);
}

// Root resolves the request's paths to check them: it must see only what the user may see, or the
// answers tell the user which files exist in folders closed to them.
TEST_F(EngineBoundary, PathChecksRevealNothingTheUserCannotSee) {
  constexpr std::uint32_t kNobody = 65534;
  const HelperUser nobody{kNobody, kNobody};
  // Closed to others, and open only to root's group (which the helper keeps from its start).
  const fs::path hidden = dir_.path() / "hidden";
  const fs::path group_only = dir_.path() / "group-only";
  ASSERT_EQ(::chown(folder_.c_str(), kNobody, kNobody), 0);
  for (const auto& [folder, mode] : {std::pair{hidden, 0700}, std::pair{group_only, 0750}}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    fs::permissions(folder, fs::perms(mode));
    write_file(folder / "exists", "root only\n");
    fs::create_symlink(folder / "exists", in("to-existing-" + folder.filename().string()));
    fs::create_symlink(folder / "missing", in("to-missing-" + folder.filename().string()));
  }

  // The profile does not exist, so a request whose paths pass the check stops at its read. (In a
  // child: the configuration folder is set once per process.)
  const std::string absent = in("absent.conf");
  const auto refusal = [&](const std::string& link) {
    return in_forked_child([&] {
      // As under the elevation program, which gives root its groups (root's own among them).
      const gid_t root_group = 0;
      if (::setgroups(1, &root_group) != 0) return std::string("no groups");
      set_config_directory(folder_);
      const Response reply = execute_helper_request(
          {"openvpn", {"--config", absent, "--log", in(link)}, true}, nobody);
      return std::to_string(reply.code) + " " + reply.err;
    });
  };
  for (const char* link : {"to-existing-hidden", "to-missing-hidden", "to-existing-group-only",
                           "to-missing-group-only"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(refusal(link), "126 openvpn request refused: cannot read " + absent +
                                 ": No such file or directory (error 2)");
  }
}

// Whether a process is the user's engine is decided from root's record of the engine the helper
// started, never from paths the user controls: a root engine the product never started (an
// administrator's tunnel) is not stopped, however the user links its profile path to the run
// folder.
TEST_F(EngineBoundary, KillStopsOnlyTheEngineRecordedForTheUser) {
  constexpr std::uint32_t kNobody = 65534;
  const HelperUser nobody{kNobody, kNobody};
  const fs::path run_folder = run_folder_path(nobody);
  fs::create_directories(run_folder);
  ASSERT_EQ(::chown(folder_.c_str(), kNobody, kNobody), 0);
  const std::string fifo = in("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(run_folder, in("direct"));
  fs::create_symlink(dir_.path() / "gone" / ".." / ".." / run_folder.relative_path(), in("via"));
  const auto start_time = [](pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22; ++index)
      fields >> field;
    return field;
  };
  struct Case {
    const char* name;
    std::string profile;  // the foreign engine's --config
    int record;           // 0: no record, 1: its PID with another start time, 2: the very process
    bool stopped;
  };
  const Case cases[] = {
      {"profile linked to the run folder", in("direct"), 0, false},
      {"profile linked through a folder that is gone", in("via"), 0, false},
      {"recorded PID now another process", in("direct"), 1, false},
      {"the recorded engine itself", folder_.string() + "/x.conf", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine blocks on opening its first profile, a pipe nobody writes.
    const pid_t engine = ::fork();
    if (engine == 0) {
      ::execl(kEngine, kEngine, "--config", fifo.c_str(), "--config", c.profile.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(eventually_running(engine));
    fs::remove(run_folder / "engine");
    if (c.record > 0) {
      const std::string started = c.record == 2 ? start_time(engine) : "1";
      write_file(run_folder / "engine", std::to_string(engine) + " " + started + "\n");
    }
    const std::string pid = std::to_string(engine);
    const Response reply = execute_helper_request({"__kill", {pid, "1"}, false}, nobody);
    if (c.stopped) {
      EXPECT_EQ(reply, (Response{0, "", ""}));
    } else {
      EXPECT_EQ(reply, refused_response("__kill", "PID " + pid + " is not a Harrowlyne engine"));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(engine, &status, c.stopped ? 0 : WNOHANG), c.stopped ? engine : 0);
    ::kill(engine, SIGKILL);
    ::waitpid(engine, nullptr, 0);
  }
}

// A start looks for another user's running engine only in root's own run folders and records:
// nothing a user made, linked or loosened, and no record that names another or an ended process.
TEST_F(EngineBoundary, AnotherUsersEngineCountsOnlyFromRootsOwnRecords) {
  const HelperUser me{4242, 4242};
  const HelperUser other{4343, 4343};
  const fs::path root = run_folder_path(me).parent_path();
  const fs::path theirs = run_folder_path(other);
  const fs::path elsewhere = root / "elsewhere";
  const auto start_time = [](pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22; ++index)
      fields >> field;
    return field;
  };
  const pid_t live = ::fork();
  if (live == 0) {
    ::execl("/bin/sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  ASSERT_TRUE(eventually_running(live));
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  siginfo_t exited{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &exited, WEXITED | WNOWAIT), 0);
  const std::string live_record = std::to_string(live) + " " + start_time(live) + "\n";
  const std::string ended_record = std::to_string(ended) + " " + start_time(ended) + "\n";

  enum class Folder { Root, Linked, Users, Loose, Own };
  enum class Record { Plain, Linked, Users };
  struct Case {
    const char* name;
    Folder folder;
    Record record;
    std::string text;
    bool counts;
  };
  const Case cases[] = {
      {"another user's engine", Folder::Root, Record::Plain, live_record, true},
      {"its PID with another start time", Folder::Root, Record::Plain,
       std::to_string(live) + " 1\n", false},
      {"an engine that has ended, not yet reaped", Folder::Root, Record::Plain, ended_record,
       false},
      {"the folder a link to root's folder", Folder::Linked, Record::Plain, live_record, false},
      {"a folder a user owns", Folder::Users, Record::Plain, live_record, false},
      {"a folder others may write", Folder::Loose, Record::Plain, live_record, false},
      {"the record a link to root's record", Folder::Root, Record::Linked, live_record, false},
      {"a record a user owns", Folder::Root, Record::Users, live_record, false},
      {"the user's own engine", Folder::Own, Record::Plain, live_record, false},
  };
  // Only this test's records: an earlier test's engine may still be ending.
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) fs::remove(entry.path() / "engine");
  }
  ASSERT_FALSE(another_users_engine_runs(me)) << "an engine of an earlier test still runs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(theirs);
    fs::remove_all(elsewhere);
    fs::remove_all(run_folder_path(me));
    fs::create_directories(elsewhere);
    const fs::path folder = c.folder == Folder::Own ? run_folder_path(me) : theirs;
    if (c.folder == Folder::Linked) {
      fs::create_directory_symlink(elsewhere, theirs);
    } else {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms(c.folder == Folder::Loose ? 0777 : 0700));
      if (c.folder == Folder::Users) {
        ASSERT_EQ(::chown(folder.c_str(), other.uid, other.gid), 0);
      }
    }
    const fs::path record = (c.folder == Folder::Linked ? elsewhere : folder) / "engine";
    if (c.record == Record::Linked) {
      write_file(elsewhere / "engine", c.text);
      fs::create_symlink(elsewhere / "engine", record);
    } else {
      write_file(record, c.text);
      if (c.record == Record::Users) {
        ASSERT_EQ(::chown(record.c_str(), other.uid, other.gid), 0);
      }
    }
    EXPECT_EQ(another_users_engine_runs(me), c.counts);
  }
  fs::remove_all(theirs);
  fs::remove_all(elsewhere);
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  ::waitpid(ended, nullptr, 0);
}

// With /proc mounted to hide other users' processes, a process the user cannot see is answered
// like a PID nothing runs under, and is left alone.
TEST_F(EngineBoundary, KillTellsNothingOfProcessesHiddenFromTheUser) {
  constexpr std::uint32_t kNobody = 65534;
  const pid_t root_process = ::fork();
  if (root_process == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ASSERT_TRUE(eventually_running(root_process));
  const std::string pid = std::to_string(root_process);
  // In a child with a mount namespace of its own: /proc is mounted afresh there, hiding.
  const std::string text = in_forked_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("no namespace");
    }
    std::string said;
    for (const char* options : {"hidepid=0", "hidepid=2"}) {
      if (::mount("proc", "/proc", "proc", 0, options) != 0) {
        said += std::string("cannot mount /proc with ") + options + ";";
        continue;
      }
      const Response reply =
          execute_helper_request({"__kill", {pid, "1"}, false}, HelperUser{kNobody, kNobody});
      said += std::string(options) + ": " + std::to_string(reply.code) + " " + reply.err + ";";
    }
    return said;
  });
  EXPECT_EQ(text, "hidepid=0: 126 __kill request refused: PID " + pid +
                      " is not a Harrowlyne engine;hidepid=2: 0 ;");
  EXPECT_TRUE(process_running(root_process)) << "the hidden process was signalled";
  ::kill(root_process, SIGKILL);
  ::waitpid(root_process, nullptr, 0);
}

// A waited run is a short one: an engine that keeps running is stopped at the limit, also when it
// has handed its output streams on (as the engine does to its log).
TEST_F(EngineBoundary, WaitedRunIsStoppedAtItsLimit) {
  const auto started = std::chrono::steady_clock::now();
  auto run = run_engine_waited("/bin/sh", {"-c", "exec >/dev/null 2>&1; exec sleep 30"}, folder_,
                               std::nullopt, 1s);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s)
      << "stopped at its limit, not at its own end";
  EXPECT_EQ(run->exit_code, 128 + SIGKILL);
  EXPECT_EQ(run->wait_failure, "/bin/sh ran longer than 1 s and was stopped");
  EXPECT_FALSE(run->client_left);
}

// The user's files are read with the user's rights, never through a link, only when the user owns
// them.
TEST_F(EngineBoundary, UserFilesAreReadSafely) {
  constexpr std::uint32_t kNobody = 65534;
  const HelperUser nobody{kNobody, kNobody};
  const fs::path own = folder_ / "own";
  write_file(own, "mine");
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(folder_.c_str(), kNobody, kNobody), 0);
  const fs::path root_only = folder_ / "root-only";
  write_file(root_only, "secret");
  fs::permissions(root_only, fs::perms(0600));
  const fs::path hard = folder_ / "hard";
  fs::create_hard_link(root_only, hard);
  fs::create_symlink(own, folder_ / "link");
  const fs::path big = folder_ / "big";
  write_file(big, std::string(100, 'x'));
  ASSERT_EQ(::chown(big.c_str(), kNobody, kNobody), 0);
  const fs::path closed = dir_.path() / "closed";
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms(0700));
  write_file(closed / "f", "x");
  ASSERT_EQ(::chown((closed / "f").c_str(), kNobody, kNobody), 0);

  const auto read = [&](const fs::path& path) {
    auto result = read_user_file(path, nobody, 50);
    return result.ok() ? "ok:" + *result : result.error().text();
  };
  EXPECT_EQ(read(own), "ok:mine");
  EXPECT_EQ(read(root_only), "Permission denied (error 13)");
  EXPECT_EQ(read(hard), "Permission denied (error 13)");
  EXPECT_EQ(read(folder_ / "link"), "it is a symbolic link");
  EXPECT_EQ(read(big), "it is larger than 50 bytes");
  EXPECT_EQ(read(closed / "f"), "Permission denied (error 13)");
  EXPECT_EQ(read(folder_), "it is not a regular file");
  // The file-system identity is back to root afterwards.
  EXPECT_EQ(read_user_file(root_only, HelperUser{0, 0}, 50).value(), "secret");
  EXPECT_EQ(read_user_file(root_only, nobody, 50).error().text(), "Permission denied (error 13)");
  write_file(dir_.path() / "root-file", "r");
  EXPECT_EQ(read_user_file(dir_.path() / "root-file", HelperUser{0, 0}, 50).value(), "r");
  EXPECT_EQ(read_user_file(own, HelperUser{0, 0}, 50).error().text(),
            "it is not owned by the user");
}

}  // namespace
}  // namespace hl::test
