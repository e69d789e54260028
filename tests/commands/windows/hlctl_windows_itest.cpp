// `hlctl.exe` under Wine against the fake service, as a user would drive it: sign-in, an invoice
// saved, the session kept across processes (DPAPI), and connect → status → disconnect, then a
// restart while connected that adopts the running tunnel. The engine and the driver library are
// the tests' stand-ins (standin_engine_main.cpp, standin_wintun.cpp) installed where the client
// looks for them; the adapter is a link of the run's own network namespace
// (scripts/wine-isolated), so the connection is the real client, helper and pipe end to end.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/windows/win32.h"
#include "platform/windows/engine_paths.h"
#include "privileged/engine_host.h"
#include "support/temp_dir.h"
#include "support/windows/test_child.h"

namespace hl {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// hlctl.exe with pipes on its standard streams: one request line out, one reply line back.
class Hlctl {
 public:
  explicit Hlctl(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write, &inheritable, 0) ||
        !::CreatePipe(&out_read, &out_write, &inheritable, 0)) {
      ADD_FAILURE() << "CreatePipe failed";
      return;
    }
    const win32::Handle child_in(in_read), child_out(out_write);
    to_.reset(in_write);
    from_.reset(out_read);
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    // Its errors go to the test's own output, where a failure shows them.
    const std::wstring program = test::build_program(L"hlctl.exe");
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in.get();
    startup.hStdOutput = child_out.get();
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &process)) {
      ADD_FAILURE() << "could not start hlctl.exe: error " << ::GetLastError();
      return;
    }
    ::CloseHandle(process.hThread);
    process_.reset(process.hProcess);
  }
  ~Hlctl() { finish(); }
  Hlctl(const Hlctl&) = delete;
  Hlctl& operator=(const Hlctl&) = delete;

  json send(const std::string& command, const json& args = json::object()) {
    const std::string line = json{{"command", command}, {"args", args}}.dump() + "\n";
    DWORD written = 0;
    if (!to_.valid() ||
        !::WriteFile(to_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
      return json{{"error", "hlctl is not running"}};
    }
    std::string reply;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(from_.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n')
      reply += c;
    if (!reply.empty() && reply.back() == '\r') reply.pop_back();
    auto parsed = json::parse(reply, nullptr, false);
    return parsed.is_discarded() ? json{{"error", "not a reply: " + reply}} : parsed;
  }

  // Closes its input and waits for it to end; its exit code.
  DWORD finish() {
    if (!process_.valid()) return exit_code_;
    to_.reset();
    if (::WaitForSingleObject(process_.get(), 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "hlctl did not end";
      ::TerminateProcess(process_.get(), 1);
    }
    ::GetExitCodeProcess(process_.get(), &exit_code_);
    process_.reset();
    from_.reset();
    return exit_code_;
  }

 private:
  win32::Handle process_;
  win32::Handle to_;
  win32::Handle from_;
  DWORD exit_code_ = 1;
};

// Asks for the status until `done` holds, within a hang guard.
json poll_status(Hlctl& hlctl, const std::function<bool(const json&)>& done) {
  json status;
  for (auto waited = 0ms; waited < 60s; waited += 200ms) {
    status = hlctl.send("get_connection_status");
    if (status.contains("ok") && done(status["ok"])) return status["ok"];
    std::this_thread::sleep_for(200ms);
  }
  ADD_FAILURE() << "the status never reached the expected state: " << status.dump();
  return status["ok"];
}

bool process_runs(DWORD pid) {
  const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process.valid() && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The stand-ins where the client and its helper look for the engine and the driver library: the
// engine's install folder under the program-files folder.
class StandInEngine {
 public:
  StandInEngine() : folder_(openvpn_install_dirs().front()) {
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(test::build_program(L"hl_standin_engine.exe"),
                               folder_ / L"openvpn.exe",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(test::build_program(L"hl_standin_wintun.dll"),
                               folder_ / L"wintun.dll",
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~StandInEngine() {
    std::error_code ec;
    std::filesystem::remove(folder_ / L"openvpn.exe", ec);
    std::filesystem::remove(folder_ / L"wintun.dll", ec);
  }

 private:
  std::filesystem::path folder_;
};

TEST(HlctlUnderWine, SignInInvoiceConnectStatusDisconnectAndAdoptionAfterARestart) {
  const char* base_url = std::getenv("HL_FAKE_SERVICE_URL");
  ASSERT_NE(base_url, nullptr) << "run beside the fake service (scripts/wine-isolated)";
  const StandInEngine engine;
  test::TempDir dir;
  const std::wstring args = L"--data-dir \"" + (dir.path() / L"data").wstring() +
                            L"\" --base-url " + win32::wide(base_url);

  std::int64_t since = 0;
  {
    Hlctl hlctl(args);
    json reply =
        hlctl.send("login", {{"email", "demo@example.com"}, {"password", "demo-password"}});
    ASSERT_EQ(reply["ok"]["signed_in"], true) << reply.dump();
    reply = hlctl.send("list_invoices");
    ASSERT_TRUE(reply.contains("ok") && !reply["ok"].empty()) << reply.dump();
    reply = hlctl.send("download_invoice", {{"orderId", reply["ok"][0]["id"]}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const std::filesystem::path invoice(win32::wide(reply["ok"].get<std::string>()));
    EXPECT_TRUE(std::filesystem::is_regular_file(invoice)) << reply.dump();
    ASSERT_EQ(hlctl.send("refresh_catalog"), (json{{"ok", 4}}));
    EXPECT_EQ(hlctl.send("request_elevation"), (json{{"ok", true}}));

    reply = hlctl.send("connect_vpn", {{"profileId", "srv11"}});
    ASSERT_EQ(reply["ok"]["state"], "connected") << reply.dump();
    EXPECT_EQ(reply["ok"]["interface"], "Harrowlyne");
    since = reply["ok"]["since"];
    const json status = hlctl.send("get_connection_status")["ok"];
    EXPECT_EQ(status["state"], "connected") << status.dump();
    EXPECT_EQ(status["profile_id"], "srv11");
    EXPECT_EQ(hlctl.finish(), 0u);  // the engine runs on without its client
  }

  // A new process: still signed in, and the running tunnel is taken over.
  Hlctl hlctl(args);
  EXPECT_EQ(hlctl.send("auth_status")["ok"]["signed_in"], true);
  json status = hlctl.send("get_connection_status")["ok"];
  ASSERT_EQ(status["state"], "connected") << status.dump();
  EXPECT_EQ(status["since"], since);
  EXPECT_EQ(status["profile_id"], "srv11");

  // The engine the helper recorded for this user; the disconnect ends it.
  std::ifstream pid_file(run_folder_path(HelperUser{}) / "openvpn.pid");
  DWORD pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  EXPECT_TRUE(process_runs(pid));
  json reply = hlctl.send("disconnect_vpn");
  EXPECT_EQ(reply["ok"]["state"], "disconnected") << reply.dump();
  EXPECT_FALSE(process_runs(pid));
  status = poll_status(hlctl, [](const json& s) { return s["state"] == "disconnected"; });
  EXPECT_TRUE(status["profile_id"].is_null());
  EXPECT_EQ(hlctl.send("notifications")["ok"][0]["title"], "Disconnected");
  // The stand-in adapter carried nothing: a session without traffic leaves no record.
  EXPECT_EQ(hlctl.send("session_history"), (json{{"ok", json::array()}}));
  EXPECT_EQ(hlctl.finish(), 0u);
}

}  // namespace
}  // namespace hl
