#pragma once
// A real application context on a temporary data folder, talking to the fake service on loopback,
// with the real runtime and dispatcher: commands are called exactly as the window calls them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "commands/dispatch.h"
#include "core/runtime/runtime.h"
#include "core/state/state_file.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace hl::test {

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class CommandFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStart = 1'750'000'000;

  void SetUp() override {
    std::filesystem::create_directories(home());
    ASSERT_TRUE(service_.running());
    build_context(service_.base_url());
  }

  // A fresh context on the data folder (the state file keeps what earlier ones saved).
  void build_context(const std::string& base_url) {
    runtime_.reset();
    ctx_.reset();
    AppState state = load_app_state(data() / "app-state.json");
    state.settings.base_url = base_url;
    ASSERT_TRUE(save_app_state(data() / "app-state.json", state).ok());
    auto built = new_app_context(data(), kDefaultBaseUrl, probes_, clock_);
    ASSERT_TRUE(built.ok()) << debug_app_error(built.error());
    ctx_ = std::move(built).value();
    runtime_ = std::make_unique<Runtime>();
  }

  CommandReply call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    std::promise<CommandReply> replied;
    auto reply = replied.get_future();
    EXPECT_TRUE(dispatch_command(ctx_, *runtime_, name, std::move(args),
                                 [&replied](CommandReply r) { replied.set_value(std::move(r)); }))
        << name;
    return reply.get();
  }

  // The result of a call that must succeed.
  nlohmann::json ok(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    CommandReply reply = call(name, std::move(args));
    EXPECT_EQ(reply.kind, CommandReply::Kind::Resolved) << name << ": " << reply.json;
    return nlohmann::json::parse(reply.json);
  }

  // The ErrorReply of a call that must fail in its body.
  nlohmann::json error(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    CommandReply reply = call(name, std::move(args));
    EXPECT_EQ(reply.kind, CommandReply::Kind::RejectedWithError) << name << ": " << reply.json;
    return nlohmann::json::parse(reply.json);
  }

  // Signs in through the command, as the sign-in screen does.
  void sign_in(const std::string& email = "demo@example.com") {
    nlohmann::json result = ok("login", {{"email", email}, {"password", "demo-password"}});
    ASSERT_EQ(result["signed_in"], true) << result.dump();
  }

  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path session_file() const { return data() / "session.json"; }
  AppState on_disk() const { return load_app_state(data() / "app-state.json"); }
  AppState in_memory() const { return ctx_->state.snapshot(); }

  TempDir dir_;
  // Downloads and the autostart entry land under the test's own home.
  ScopedEnv home_env_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
  FakeService service_{FakeServiceOptions{.seed = demo_seed()}};
  FakeClock clock_{kStart};
  NoEngineProbes probes_;
  AppContext ctx_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace hl::test
