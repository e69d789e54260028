// `hlctl` driven through a script against the fake service: the account side of the backend as a
// user would run it, every reply checked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/unique_fd.h"
#include "hlctl_driver.h"
#include "support/failing_threads.h"
#include "support/fake_service.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

using nlohmann::json;

class HlctlScript : public ::testing::Test {
 protected:
  std::filesystem::path downloads() const { return dir_.path() / "home" / "Downloads"; }
  std::filesystem::path invoice_folder() const { return downloads() / "Harrowlyne"; }

  test::TempDir dir_;
  test::ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  test::FakeService service_{test::FakeServiceOptions{.seed = test::demo_seed()}};
};

TEST_F(HlctlScript, AccountSideEndToEnd) {
  std::filesystem::create_directories(downloads());
  const std::string data = (dir_.path() / "data").string();
  test::Hlctl hlctl({"--data-dir", data, "--base-url", service_.base_url()});

  // Lines that are not requests are answered and the next line is read.
  EXPECT_EQ(hlctl.send_line(R"x({"command": "login", "args": {"password": "demo-pass)x"),
            R"x({"error":"the line is not valid JSON (at byte 53)"})x");
  EXPECT_EQ(hlctl.send_line(R"(["login"])"), R"({"error":"the line is not a JSON object"})");
  EXPECT_EQ(hlctl.send_line(R"({"args": {}})"), R"({"error":"the line has no \"command\" text"})");
  EXPECT_EQ(hlctl.send_line(R"({"command": "Login", "args": {}})"),
            R"({"error":"Command Login not found"})");
  const json missing = {{"error",
                         "invalid args `password` for command `login`: command login "
                         "missing required key password"}};
  EXPECT_EQ(hlctl.send("login", {{"email", "2fa@example.com"}}), missing);

  // Sign-in answered with the second step, then verified.
  json reply = hlctl.send("login", {{"email", "2fa@example.com"}, {"password", "demo-password"}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["two_factor_required"], true);
  EXPECT_EQ(reply["ok"]["signed_in"], false);
  const std::string challenge = reply["ok"]["challenge_token"];
  reply = hlctl.send("verify_two_factor", {{"challengeToken", challenge}, {"code", "123456"}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["signed_in"], true);
  EXPECT_EQ(reply["ok"]["email"], "2fa@example.com");

  reply = hlctl.send("auth_status");
  EXPECT_EQ(reply["ok"]["signed_in"], true);
  EXPECT_EQ(reply["ok"]["name"], "Tove Twofactor");
  ASSERT_EQ(reply["ok"]["subscriptions"].size(), 2u);
  EXPECT_EQ(reply["ok"]["subscriptions"][0]["id"], 7101);
  EXPECT_TRUE(reply["ok"]["notice"].is_null());

  // Subscriptions: the VPN password changes at the service.
  reply = hlctl.send("change_vpn_password",
                     {{"orderId", 7101}, {"password", "short"}, {"confirmation", "short"}});
  EXPECT_EQ(reply["error"]["code"], "invalid_input");
  EXPECT_EQ(reply["error"]["message"], "The VPN password must be 8 to 50 characters.");
  reply = hlctl.send("change_vpn_password", {{"orderId", 7101},
                                             {"password", "fresh-vpn-password"},
                                             {"confirmation", "fresh-vpn-password"}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["subscriptions"][0]["has_password"], true);
  EXPECT_EQ(service_.account("2fa@example.com")->subscriptions[0].vpn.password,
            std::optional<std::string>("fresh-vpn-password"));

  // Tickets: create, reply, list, get.
  reply = hlctl.send("create_ticket", {{"title", " Slow at night "}, {"message", "Very slow."}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["title"], "Slow at night");
  const std::uint64_t ticket = reply["ok"]["id"];
  reply = hlctl.send("reply_ticket", {{"ticketId", ticket}, {"message", "Still slow."}});
  EXPECT_EQ(reply["ok"]["responses"][0]["message"], "Still slow.");
  EXPECT_EQ(reply["ok"]["responses"][0]["from"], "customer");
  reply = hlctl.send("list_tickets");
  ASSERT_EQ(reply["ok"].size(), 2u);
  EXPECT_EQ(reply["ok"][0]["id"], ticket);
  EXPECT_EQ(reply["ok"][1]["id"], 6201);
  reply = hlctl.send("get_ticket", {{"ticketId", 6201}});
  EXPECT_EQ(reply["ok"]["responses"][0]["from"], "admin");
  reply = hlctl.send("get_ticket", {{"ticketId", -1}});
  const json negative = {{"error",
                          "invalid args `ticketId` for command `get_ticket`: invalid "
                          "value: integer `-1`, expected u64"}};
  EXPECT_EQ(reply, negative);

  // Invoices: listed, then saved under the names the service offers.
  reply = hlctl.send("list_invoices");
  ASSERT_EQ(reply["ok"].size(), 1u);
  EXPECT_EQ(reply["ok"][0]["id"], 8101);
  struct NameRow {
    std::optional<std::string> header;
    std::string file_name;
  };
  const std::vector<NameRow> names = {
      {"attachment; filename=\"INV-2024-001.PDF\"", "INV-2024-001.PDF"},
      {"attachment; filename=INV-2024-001.PDF", "INV-2024-001.PDF"},  // replaces the first
      {"attachment;filename=my invoice.PDF", "my-invoice.PDF"},
      {"attachment; filename=\"my%20invoice (1).pdf\"", "my-20invoice--1-.pdf"},
      {"attachment; filename=\"../../evil.pdf\"", "-..-evil.pdf"},
      {"attachment; filename=\"a\\\\b:c.pdf\"", "a--b-c.pdf"},
      {"attachment; filename=report.txt", "invoice-8101.pdf"},
      {"attachment; filename=2024", "invoice-8101.pdf"},
      {"attachment; filename=\"\"", "invoice-8101.pdf"},
      {"attachment; filename=\"a;b.pdf\"", "invoice-8101.pdf"},
      {"attachment; filename=.pdf", "invoice-8101.pdf"},
      {"attachment; filename*=UTF-8''x.pdf", "invoice-8101.pdf"},
      {"attachment; FILENAME=\"x.pdf\"", "invoice-8101.pdf"},
      {"attachment; filename=\"r\xC3\xA9sum\xC3\xA9.pdf\"", "invoice-8101.pdf"},
      {std::nullopt, "invoice-8101.pdf"},
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const NameRow& row = names[i];
    SCOPED_TRACE(row.header.value_or("(no header)"));
    const std::string pdf = "%PDF-1.4\n% row " + std::to_string(i) + "\n\xFF\x00%%EOF\n";
    service_.update_account("2fa@example.com", [&](test::FakeAccount& account) {
      account.invoices[0].content_disposition = row.header;
      account.invoices[0].pdf = pdf;
    });
    reply = hlctl.send("download_invoice", {{"orderId", 8101}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const std::filesystem::path saved = reply["ok"].get<std::string>();
    EXPECT_EQ(saved, invoice_folder() / row.file_name);
    EXPECT_EQ(test::read_file(saved), pdf);
  }
  // Nothing was written outside the invoice folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::recursive_directory_iterator(downloads()))
    ++entries;
  EXPECT_EQ(entries, 1u + 6u);  // the folder and the six distinct names
  reply = hlctl.send("download_invoice", {{"orderId", 9}});
  EXPECT_EQ(reply["error"]["code"], "api");

  reply = hlctl.send("refresh_account");
  EXPECT_EQ(reply["ok"]["signed_in"], true);
  EXPECT_EQ(reply["ok"]["profile"]["email"], "2fa@example.com");

  reply = hlctl.send("logout");
  EXPECT_EQ(reply["ok"]["signed_in"], false);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "session.json"));
  reply = hlctl.send("auth_status");
  EXPECT_EQ(reply["ok"]["signed_in"], false);
  reply = hlctl.send("list_tickets");
  EXPECT_EQ(reply["error"]["code"], "unauthenticated");

  EXPECT_EQ(hlctl.finish(), 0);
  // Nothing of the requests, secrets least of all, went anywhere but into the replies.
  EXPECT_EQ(hlctl.stderr_text(), "");
}

TEST_F(HlctlScript, OneProcessPerDataFolderAndTheNextRunKeepsTheSession) {
  const std::string data = (dir_.path() / "data").string();
  {
    test::Hlctl first({"--data-dir", data, "--base-url", service_.base_url()});
    json reply =
        first.send("login", {{"email", "demo@example.com"}, {"password", "demo-password"}});
    ASSERT_EQ(reply["ok"]["signed_in"], true) << reply.dump();

    // A second process on the folder stops before it changes anything.
    test::Hlctl second({"--data-dir", data, "--base-url", "https://other.example/api/v1"});
    EXPECT_EQ(second.finish(), 1);
    EXPECT_EQ(second.stderr_text(),
              "hlctl: the data folder " + data +
                  " is in use by another Harrowlyne process; close it first\n");
    EXPECT_EQ(first.send("get_settings")["ok"]["base_url"], service_.base_url());
    EXPECT_EQ(first.finish(), 0);
  }
  // The next run's first command needs the service, and the session the last run signed in.
  test::Hlctl next({"--data-dir", data});
  json tickets = next.send("list_tickets");
  EXPECT_TRUE(tickets.contains("ok")) << tickets.dump();
  EXPECT_EQ(next.finish(), 0);
}

TEST_F(HlctlScript, RefusesABaseUrlTheClientWouldRefuse) {
  test::Hlctl hlctl({"--data-dir", (dir_.path() / "data").string(), "--base-url",
                     "http://service.example/api/v1"});
  EXPECT_EQ(hlctl.finish(), 1);
  EXPECT_EQ(hlctl.stderr_text(), "hlctl: API base URL must start with https://\n");
  test::Hlctl usage({"--base-url", service_.base_url()});
  EXPECT_EQ(usage.finish(), 2);
}

// A command no thread can be started for is answered, and hlctl goes on: it runs as a user of its
// own whose processes may hold two threads, so the schedule loop takes the second and the kernel
// refuses every pool thread. (Root is exempt from that limit.)
TEST(Hlctl, ACommandNoThreadCanBeStartedForIsAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start hlctl as a user of its own";
  // The limit counts every process of the user on the machine: a user id nobody else has.
  std::random_device random;
  const std::string uid = std::to_string((1u << 30) + random() % (1u << 30));
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  const std::filesystem::path data = dir.path() / "data";
  std::filesystem::create_directory(data);
  ASSERT_EQ(chown(data.c_str(), std::stoul(uid), std::stoul(uid)), 0);
  // Started through its descriptor: the build's folder may be closed to other users. Not
  // close-on-exec, so that the launchers pass it on.
  UniqueFd exe(open(HL_HLCTL_EXE, O_RDONLY));
  ASSERT_TRUE(exe.valid());
  test::Hlctl hlctl(test::Hlctl::Launched{
      {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", "/usr/bin/prlimit",
       "--nproc=2", "/proc/self/fd/" + std::to_string(exe.get()), "--data-dir", data.string()}});
  const std::string refused = R"({"error":)" + serialize_error_reply(test::no_thread_error()) + "}";
  for (int call = 0; call < 2; ++call) {
    std::optional<std::string> reply =
        hlctl.send_line_within(R"({"command": "app_info"})", test::kHangGuard);
    ASSERT_TRUE(reply) << "no reply within the limit";
    EXPECT_EQ(*reply, refused);
  }
  EXPECT_EQ(hlctl.finish(), 0) << hlctl.stderr_text();
  EXPECT_NE(
      hlctl.stderr_text().find("a background loop was not started: no thread could be started"),
      std::string::npos)
      << hlctl.stderr_text();
}

}  // namespace
}  // namespace hl
