// Reading what the server pushed for DNS out of the engine's log, hostile servers included.
#include "privileged/pushed_dns.h"

#include <gtest/gtest.h>

#include "privileged/engine_checks.h"
#include "privileged/profile_check.h"

namespace hl {
namespace {

// Turns each parsed server address back into text, so results compare against plain string lists.
std::vector<std::string> servers_of(const TunnelDns& dns) {
  std::vector<std::string> out;
  for (const auto& server : dns.servers)
    out.push_back(server.text());
  return out;
}

// Builds a push line as the engine logs it: a time stamp, then "PUSH: Received control message:",
// then the options after "PUSH_REPLY," in single quotes.
std::string push_line(const std::string& options) {
  return "2025-03-01 10:00:00 PUSH: Received control message: 'PUSH_REPLY," + options + "'";
}

// This is the message that marks the tunnel as up. read_line returns true for it and false for
// every other line in these tests.
constexpr const char* kUpLine = "2025-03-01 10:00:01 Initialization Sequence Completed";

// read_pushed_dns_options reads a comma-separated option list and keeps only `dhcp-option` DNS,
// DNS6, DOMAIN and DOMAIN-SEARCH entries with exactly one checked value. A server may be IPv4 or
// IPv6 under either DNS kind. Domains are lowercased, so "Corp.Example" becomes "corp.example",
// and repeats are kept once.
TEST(PushedDnsOptions, ReadsOnlyCheckedValues) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string options;
    List servers;
    List domains;
  };
  // 64 characters, one more than a DNS label may have, so a name with this label is dropped.
  const std::string long_label(64, 'a');
  // The "name too long" row has four labels of 63 characters and three dots, 255 characters in
  // all. Every label is within its limit, so only the total length drops it. Option kinds must
  // match in case, so "dns" and "DHCP-OPTION" are not read.
  const Case cases[] = {
      {"the usual",
       "route 10.77.0.1 255.255.255.255,dhcp-option DNS 10.8.0.1,dhcp-option DOMAIN Corp.Example,"
       "route-gateway 10.8.0.1,topology subnet,ping 2",
       {"10.8.0.1"},
       {"corp.example"}},
      {"IPv6 both ways and a search list",
       "dhcp-option DNS6 2001:db8::53,dhcp-option DNS 2001:db8::54,"
       "dhcp-option DOMAIN-SEARCH a.example,dhcp-option DOMAIN b.example",
       {"2001:db8::53", "2001:db8::54"},
       {"a.example", "b.example"}},
      {"repeats kept once", "dhcp-option DNS 10.8.0.1,dhcp-option DNS 10.8.0.1", {"10.8.0.1"}, {}},
      {"extra blanks", "dhcp-option  DNS\t10.8.0.1 ", {"10.8.0.1"}, {}},
      {"shell in an address", "dhcp-option DNS 10.8.0.1;rm -rf /", {}, {}},
      {"command substitution", "dhcp-option DNS $(reboot),dhcp-option DOMAIN `id`", {}, {}},
      {"address with a zone", "dhcp-option DNS6 fe80::1%eth0", {}, {}},
      {"a fourth word", "dhcp-option DNS 10.8.0.1 10.8.0.2", {}, {}},
      {"quoted value", "dhcp-option DOMAIN \"corp.example\"", {}, {}},
      {"escaped value", "dhcp-option DOMAIN corp\\.example", {}, {}},
      {"label too long", "dhcp-option DOMAIN " + long_label + ".example", {}, {}},
      {"name too long",
       "dhcp-option DOMAIN " + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
           std::string(63, 'c') + "." + std::string(63, 'd'),
       {},
       {}},
      {"routing domain smuggled in", "dhcp-option DOMAIN ~.,dhcp-option DOMAIN .", {}, {}},
      {"loopback and unspecified servers",
       "dhcp-option DNS 127.0.0.1,dhcp-option DNS 0.0.0.0",
       {},
       {}},
      {"kinds in the wrong case", "dhcp-option dns 10.8.0.1,DHCP-OPTION DNS 10.8.0.2", {}, {}},
      {"other dhcp-options", "dhcp-option WINS 10.8.0.9,dhcp-option NTP 10.8.0.1", {}, {}},
      {"an empty list", "", {}, {}},
  };
  // Every row also checks that exclusive stays false, since a pushed list alone never sets it.
  for (const Case& c : cases) {
    TunnelDns dns;
    read_pushed_dns_options(c.options, dns);
    EXPECT_EQ(servers_of(dns), c.servers) << c.name;
    EXPECT_EQ(dns.domains, c.domains) << c.name;
    EXPECT_FALSE(dns.exclusive) << c.name;
  }
}

// Twenty servers and twenty domains are pushed. The sizes equal the limits, and the last kept
// domain is "d6.example". So entries are kept in the pushed order and the rest are dropped, six
// domains in all.
TEST(PushedDnsOptions, KeepsTheFirstFewOfEach) {
  std::string options;
  for (int i = 1; i <= 20; ++i) {
    options += "dhcp-option DNS 10.8.0." + std::to_string(i) + ",";
    options += "dhcp-option DOMAIN d" + std::to_string(i) + ".example,";
  }
  TunnelDns dns;
  read_pushed_dns_options(options, dns);
  ASSERT_EQ(dns.servers.size(), kMaxPushedServers);
  EXPECT_EQ(dns.servers.front().text(), "10.8.0.1");
  ASSERT_EQ(dns.domains.size(), kMaxPushedDomains);
  EXPECT_EQ(dns.domains.back(), "d6.example");
}

// Only what the engine itself takes: the profile's "route-nopull" and "pull-filter" rules and the
// command line's, in the engine's order, the profile's at the place of "--config".
TEST(PushedDnsOptions, TakesOnlyWhatTheEnginesPullRulesLetThrough) {
  using List = std::vector<std::string>;
  // Where `--config` stands in the command line is where the profile's own pull rules take effect.
  const EngineOption config{"--config", {"/vpn/openvpn.conf"}};
  // Builds a command-line `--pull-filter` rule with its action and match text.
  const auto filter = [](std::string action, std::string text) {
    return EngineOption{"--pull-filter", {std::move(action), std::move(text)}};
  };
  // The push has one DNS, one DNS6 and one DOMAIN entry among a route and a ping. This shows
  // whether a rule on other options leaves the DNS entries alone.
  const std::string pushed =
      "route 10.77.0.1 255.255.255.255,dhcp-option DNS 10.8.0.1,dhcp-option DNS6 2001:db8::53,"
      "dhcp-option DOMAIN corp.example,ping 2";
  struct Case {
    const char* name;
    std::vector<EngineOption> command_line;
    std::string profile_rules;
    List servers;
    List domains;
    // read_pushed_dns_options returns false when a reject rule matches any pushed option. The
    // whole push is then dropped, DNS included.
    bool taken = true;
  };
  // Filter text matches the start of an option, which is why "dhcp-option DNS" also catches
  // "dhcp-option DNS6". The match is case-sensitive, and the first rule that matches decides. A
  // command-line rule before `--config` comes ahead of the profile's rules, and one after it comes
  // behind them. A reject drops the push even with route-nopull, which otherwise just ignores the
  // options.
  const Case cases[] = {
      {"no rules", {config}, "", {"10.8.0.1", "2001:db8::53"}, {"corp.example"}},
      {"route-nopull", {config}, "route-nopull\n", {}, {}},
      {"every dhcp-option ignored", {config}, "pull-filter ignore \"dhcp-option\"\n", {}, {}},
      {"DNS ignored, which is DNS6 too, the domain kept",
       {config},
       "pull-filter ignore \"dhcp-option DNS\"\n",
       {},
       {"corp.example"}},
      {"accept before ignore",
       {config},
       "pull-filter accept \"dhcp-option DNS 10.8.0.1\"\npull-filter ignore dhcp-option\n",
       {"10.8.0.1"},
       {}},
      {"ignore before accept",
       {config},
       "pull-filter ignore dhcp-option\npull-filter accept \"dhcp-option DNS 10.8.0.1\"\n",
       {},
       {}},
      {"other options filtered only",
       {config},
       "pull-filter ignore route\npull-filter ignore \"dhcp-option WINS\"\n",
       {"10.8.0.1", "2001:db8::53"},
       {"corp.example"}},
      {"text compared case and all",
       {config},
       "pull-filter ignore DHCP-OPTION\n",
       {"10.8.0.1", "2001:db8::53"},
       {"corp.example"}},
      {"the command line's rule before the profile's wins",
       {filter("ignore", "dhcp-option"), config},
       "pull-filter accept \"dhcp-option DNS\"\n",
       {},
       {}},
      {"the profile's rule before the command line's wins",
       {config, filter("ignore", "dhcp-option")},
       "pull-filter accept \"dhcp-option DNS\"\n",
       {"10.8.0.1", "2001:db8::53"},
       {}},
      {"the client's own filters leave DNS alone",
       {config, filter("ignore", "reneg-sec"), filter("ignore", "dhcp-renew")},
       "",
       {"10.8.0.1", "2001:db8::53"},
       {"corp.example"}},
      {"a rejected option drops the whole push",
       {config},
       "pull-filter reject ping\n",
       {},
       {},
       false},
      {"a rejected route drops it with route-nopull too",
       {config},
       "route-nopull\npull-filter reject route\n",
       {},
       {},
       false},
  };
  // The profile checker records the profile's route-nopull and pull-filter lines in facts.
  // engine_pull_rules merges them with the command line's rules in the engine's order.
  for (const Case& c : cases) {
    ProfileFacts facts;
    ASSERT_EQ(check_profile_directives("client\nremote 192.0.2.1\n" + c.profile_rules, &facts),
              std::nullopt)
        << c.name;
    const PullRules rules = engine_pull_rules(EngineArguments{c.command_line}, facts);
    TunnelDns dns;
    EXPECT_EQ(read_pushed_dns_options(pushed, dns, rules), c.taken) << c.name;
    EXPECT_EQ(servers_of(dns), c.servers) << c.name;
    EXPECT_EQ(dns.domains, c.domains) << c.name;
  }
}

// The profile's own "dhcp-option" lines count like pushed ones and come first; the engine takes
// them whatever its pull rules say about pushed options.
TEST(PushedDnsLog, StartsFromTheProfilesOwnDns) {
  using List = std::vector<std::string>;
  // A client with a remote by address gives each row a profile the checker passes, so only the
  // dhcp-option lines vary.
  const std::string base = "client\nremote 192.0.2.1\n";
  // Ten servers, against a limit the last row shows is eight.
  std::string many_servers;
  for (int i = 1; i <= 10; ++i)
    many_servers += "dhcp-option DNS 10.7.0." + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string profile;
    std::string pushed;  // empty: the server pushes no list at all
    List servers;
    List domains;
  };
  const Case cases[] = {
      {"the profile's lines alone",
       "dhcp-option DNS 10.8.0.1\ndhcp-option DOMAIN-SEARCH Example.Test\n",
       "",
       {"10.8.0.1"},
       {"example.test"}},
      {"a push without DNS keeps them",
       "dhcp-option DNS 10.8.0.1\n",
       "route-gateway 10.8.0.1,ping 2",
       {"10.8.0.1"},
       {}},
      {"the profile's first, then the pushed ones, repeats once",
       "dhcp-option DNS6 2001:db8::53\ndhcp-option DOMAIN own.example\n"
       "--dhcp-option DNS 10.8.0.1\n",
       "dhcp-option DNS 10.8.0.1,dhcp-option DNS 10.9.0.1,dhcp-option DOMAIN pushed.example",
       {"2001:db8::53", "10.8.0.1", "10.9.0.1"},
       {"own.example", "pushed.example"}},
      {"quoted as the engine reads it", "dhcp-option DNS \"10.8.0.1\"\n", "", {"10.8.0.1"}, {}},
      {"hostile or unusable values ignored",
       "dhcp-option DNS \"10.8.0.1;reboot\"\ndhcp-option DNS '$(id)'\n"
       "dhcp-option DNS 127.0.0.1\ndhcp-option DNS6 fe80::1%eth0\n"
       "dhcp-option DOMAIN ~.\ndhcp-option DOMAIN \"a b.example\"\n"
       "dhcp-option DNS 10.8.0.1 10.8.0.2\ndhcp-option dns 10.8.0.3\n"
       "dhcp-option WINS 10.8.0.4\ndhcp-option DNS\n",
       "dhcp-option DNS 10.9.0.1",
       {"10.9.0.1"},
       {}},
      {"none from a connection block, which the engine refuses",
       "<connection>\nremote 192.0.2.2\ndhcp-option DNS 10.8.0.1\n</connection>\n",
       "",
       {},
       {}},
      {"route-nopull drops only the pushed ones",
       "route-nopull\ndhcp-option DNS 10.8.0.1\n",
       "dhcp-option DNS 10.9.0.1,dhcp-option DOMAIN pushed.example",
       {"10.8.0.1"},
       {}},
      {"a pull-filter drops only the pushed ones",
       "pull-filter ignore dhcp-option\ndhcp-option DOMAIN own.example\n",
       "dhcp-option DNS 10.9.0.1,dhcp-option DOMAIN pushed.example",
       {},
       {"own.example"}},
      {"the profile's count against the same limit",
       many_servers,
       "dhcp-option DNS 10.9.0.1",
       {"10.7.0.1", "10.7.0.2", "10.7.0.3", "10.7.0.4", "10.7.0.5", "10.7.0.6", "10.7.0.7",
        "10.7.0.8"},
       {}},
  };
  // The command line holds only `--config`, so every pull rule in these rows comes from the
  // profile.
  const EngineArguments command_line{{EngineOption{"--config", {"/vpn/openvpn.conf"}}}};
  for (const Case& c : cases) {
    ProfileFacts facts;
    ASSERT_EQ(check_profile_directives(base + c.profile, &facts), std::nullopt) << c.name;
    // The log starts from the profile's own DNS in facts.dns. Pushed entries are added after them,
    // and pull rules filter only the pushed ones.
    PushedDnsLog log(engine_pull_rules(command_line, facts), facts.dns);
    if (!c.pushed.empty()) {
      // A push line is recorded but not applied yet, so read_line returns false for it.
      EXPECT_FALSE(log.read_line(push_line(c.pushed))) << c.name;
    }
    // Once the up line is read, pushed() holds the profile's entries followed by the pushed ones,
    // with repeats kept once.
    ASSERT_TRUE(log.read_line(kUpLine)) << c.name;
    EXPECT_EQ(servers_of(log.pushed()), c.servers) << c.name;
    EXPECT_EQ(log.pushed().domains, c.domains) << c.name;
    // A restarted engine's next push starts from the profile's again.
    if (!c.pushed.empty()) {
      // A second push and up line give the same lists. This shows the log starts again from the
      // profile's DNS for each push instead of adding to the last result.
      EXPECT_FALSE(log.read_line(push_line(c.pushed))) << c.name;
    }
    ASSERT_TRUE(log.read_line(kUpLine)) << c.name;
    EXPECT_EQ(servers_of(log.pushed()), c.servers) << c.name;
    EXPECT_EQ(log.pushed().domains, c.domains) << c.name;
  }
}

TEST(PushedDnsLog, FollowsPushesAndTheTunnelComingUp) {
  // A default log has no pull rules and no DNS of the profile's own.
  PushedDnsLog log;
  // Lines before and between are no push; a quoted success text inside a push is no success.
  EXPECT_FALSE(
      log.read_line("2025-03-01 10:00:00 TCP/UDP: Preserving recently used remote address"));
  // The up text after "echo" here is option text inside a push, not the up message. This push's
  // server and domain are what the next up line applies.
  EXPECT_FALSE(
      log.read_line(push_line("dhcp-option DOMAIN x.example,dhcp-option DNS 10.8.0.1,"
                              "echo Initialization Sequence Completed")));
  EXPECT_FALSE(
      log.read_line("2025-03-01 10:00:00 AUTH: Received control message: "
                    "'PUSH_REPLY,dhcp-option DNS 6.6.6.6'"));
  EXPECT_FALSE(
      log.read_line("2025-03-01 10:00:00 PUSH: Received control message: 'PUSH_REQUEST,dhcp-option "
                    "DNS 6.6.6.6'"));
  EXPECT_FALSE(log.read_line(
      "2025-03-01 10:00:00 PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 6.6.6.6"));
  EXPECT_TRUE(log.read_line(kUpLine));
  EXPECT_EQ(servers_of(log.pushed()), std::vector<std::string>{"10.8.0.1"});
  EXPECT_EQ(log.pushed().domains, std::vector<std::string>{"x.example"});

  // A restart brings a new push, which replaces the old one; a list split over two messages counts
  // whole.
  EXPECT_FALSE(
      log.read_line("2025-03-01 10:05:00 SIGUSR1[soft,ping-restart] received, process restarting"));
  // "push-continuation 2" marks more to come and "push-continuation 1" marks the last part. Both
  // parts' servers are applied together once the tunnel is up.
  EXPECT_FALSE(log.read_line(push_line("dhcp-option DNS 10.9.0.1,push-continuation 2")));
  EXPECT_FALSE(log.read_line(push_line("dhcp-option DNS 10.9.0.2,push-continuation 1")));
  // The "With Errors" form of the up message counts as the tunnel coming up as well.
  EXPECT_TRUE(log.read_line("2025-03-01 10:05:02 Initialization Sequence Completed With Errors"));
  EXPECT_EQ(servers_of(log.pushed()), (std::vector<std::string>{"10.9.0.1", "10.9.0.2"}));
  EXPECT_TRUE(log.pushed().domains.empty());

  // A push without DNS after that leaves nothing to apply.
  EXPECT_FALSE(log.read_line(push_line("route 10.77.0.1 255.255.255.255")));
  EXPECT_TRUE(log.read_line(kUpLine));
  EXPECT_TRUE(log.pushed().servers.empty());
}

TEST(PushedDnsLog, ARejectedPushLeavesNothingAndTheNextOneCountsWhole) {
  // Any pushed option starting with "dhcp-option DOMAIN" makes the whole push rejected.
  PushedDnsLog log(PullRules{.filters = {{PullAction::Reject, "dhcp-option DOMAIN"}}});
  EXPECT_FALSE(log.read_line(push_line("dhcp-option DNS 10.8.0.1,push-continuation 2")));
  // The engine drops the push and restarts; what it said so far does not count either.
  EXPECT_FALSE(log.read_line(push_line("dhcp-option DOMAIN x.example,push-continuation 2")));
  EXPECT_FALSE(log.read_line(push_line("dhcp-option DNS 10.9.0.1")));
  EXPECT_TRUE(log.read_line(kUpLine));
  EXPECT_EQ(servers_of(log.pushed()), std::vector<std::string>{"10.9.0.1"});
}

// Only the engine's own messages count, each whole after its time stamp: the engine quotes outside
// text in its lines (a remote's name it cannot resolve, a server's error text, its settings), and a
// local user chooses such text freely.
TEST(PushedDnsLog, OnlyTheEnginesOwnWholeMessagesCount) {
  // A well-formed push message, set inside other text below to show that it counts only as a whole
  // message.
  const std::string quoted_push =
      "PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.99.0.66'";
  // A message counts only when it follows a time stamp of the form "YYYY-MM-DD HH:MM:SS" and one
  // space. An optional " us=" with one to six digits may sit between them, so seven digits or none
  // are refused. After that comes exactly the message, with nothing before or after it. The up
  // message alone, or with " With Errors", is the only up form.
  const std::string elsewhere[] = {
      // As the engine logs a profile's remote it cannot resolve, at verbosity 3 and 4.
      "2026-12-14 22:23:59 RESOLVE: Cannot resolve host address: Initialization Sequence "
      "Completed:1194 (Name or service not known)",
      "2026-12-14 22:23:59 us=377510 RESOLVE: Cannot resolve host address: Initialization "
      "Sequence Completed:1194 (Name or service not known)",
      "2026-12-14 22:23:59 us=372186   remote = 'Initialization Sequence Completed'",
      "2026-12-14 22:23:59 RESOLVE: Cannot resolve host address: " + quoted_push +
          ":1194 (Name or service not known)",
      "2026-12-14 22:23:59 us=372186   remote = '" + quoted_push + "'",
      // A server's error text, and the engine's own messages that end in quoted text.
      "2025-03-01 10:00:00 AUTH: Received control message: AUTH_FAILED,Initialization Sequence "
      "Completed",
      "2025-03-01 10:00:00 AUTH: Received control message: AUTH_FAILED," + quoted_push,
      "2025-03-01 10:00:00 Options error: Initialization Sequence Completed",
      // No time stamp: none of the engine's messages, or the rest of a line that held a line end.
      "Initialization Sequence Completed",
      quoted_push,
      "Options error: " + quoted_push,
      " 2025-03-01 10:00:00 Initialization Sequence Completed",
      "2025-3-01 10:00:00 Initialization Sequence Completed",
      "2025-03-01 10:00 Initialization Sequence Completed",
      "2025-03-01T10:00:00 Initialization Sequence Completed",
      "2025-03-01 10:00:00 us= Initialization Sequence Completed",
      "2025-03-01 10:00:00 us=1234567 Initialization Sequence Completed",
      "2025-03-01 10:00:00 us=12x Initialization Sequence Completed",
      // More or less than the whole message.
      "2025-03-01 10:00:00  Initialization Sequence Completed",
      "2025-03-01 10:00:00 Initialization Sequence Completed ",
      "2025-03-01 10:00:00 Initialization Sequence Completed:1194",
      "2025-03-01 10:00:00 Initialization Sequence Completed With Errors and more",
      "2025-03-01 10:00:00 xInitialization Sequence Completed",
      "2025-03-01 10:00:00 Initialization Sequence",
      "2025-03-01 10:00:00 x" + quoted_push,
      "2025-03-01 10:00:00  " + quoted_push,
      "2025-03-01 10:00:00 " + quoted_push + ":1194",
  };
  // One log reads every line in the list, so a stray match anywhere would show in the servers read
  // below.
  PushedDnsLog log;
  for (const std::string& line : elsewhere) {
    EXPECT_FALSE(log.read_line(line)) << line;
  }
  // Nothing of the quoted pushes counted: the server's own push alone is applied.
  EXPECT_FALSE(log.read_line(push_line("dhcp-option DNS 10.8.0.1")));
  // Each up form gives the same server. This shows that reading another up line without a new push
  // keeps the last push's lists.
  for (const char* up : {
           "2025-03-01 10:00:01 Initialization Sequence Completed",
           "2025-03-01 10:00:01 us=112732 Initialization Sequence Completed",
           "2025-03-01 10:00:01 us=0 Initialization Sequence Completed",
           "2025-03-01 10:00:01 Initialization Sequence Completed With Errors",
       }) {
    EXPECT_TRUE(log.read_line(up)) << up;
    EXPECT_EQ(servers_of(log.pushed()), std::vector<std::string>{"10.8.0.1"}) << up;
  }
  // At verbosity 4 the push carries microseconds too.
  EXPECT_FALSE(
      log.read_line("2025-03-01 10:05:00 us=111549 PUSH: Received control message: "
                    "'PUSH_REPLY,dhcp-option DNS 10.9.0.1'"));
  EXPECT_TRUE(log.read_line(kUpLine));
  EXPECT_EQ(servers_of(log.pushed()), std::vector<std::string>{"10.9.0.1"});
}

}  // namespace
}  // namespace hl
