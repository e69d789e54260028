// resolvconf as the tunnel's resolver manager: what it is given, and how long it may take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/linux/resolver_backends.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

TEST(ResolvconfBackend, RunsTheProgramWithinItsLimit) {
  test::TempDir dir;
  const auto said = dir / "said";
  struct Case {
    const char* name;
    std::string script;  // the stand-in program's body
    std::string error;   // empty: the apply succeeds
  };
  const Case cases[] = {
      {"takes the record", "echo \"$@\" > " + said.string() + "; cat >> " + said.string(), ""},
      {"refuses", "echo 'no such interface' >&2; exit 1", "failed: no such interface"},
      {"hangs", "exec sleep 5", "did not finish in time"},
      {"hangs after closing its error output", "exec 2>&-; exec sleep 5", "did not finish in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = dir / "resolvconf";
    test::write_file(program, "#!/bin/sh\n" + c.script + "\n");
    ::chmod(program.c_str(), 0755);
    // The limit is short only where it is what the case shows: a busy machine may take longer
    // than that to start a shell that does finish.
    const bool hangs = c.error == "did not finish in time";
    const auto backend =
        make_resolvconf_backend(DnsManager::Openresolv, program, hangs ? 300ms : 20000ms);
    TunnelDns dns{{*parse_resolver_address("10.8.0.1")}, {"corp.example"}, true};
    const Status applied = backend->apply({"Harrowlyne", 7}, dns);
    if (c.error.empty()) {
      ASSERT_TRUE(applied.ok()) << applied.error().text();
      EXPECT_EQ(test::read_file(said),
                "-x -a vpn.harrowlyne\nnameserver 10.8.0.1\nsearch corp.example\n");
    } else {
      ASSERT_FALSE(applied.ok());
      EXPECT_NE(applied.error().text().find(c.error), std::string::npos) << applied.error().text();
    }
  }
}

}  // namespace
}  // namespace hl
