// The helper hands the engine its servers' addresses, looked up before the engine starts: which
// remotes the engine uses are rewritten, everything else stays as written, and what cannot be
// looked up stays for the engine's own lookup and error.
#include <gtest/gtest.h>

#include <map>

#include "privileged/profile_check.h"
#include "privileged/profile_remotes.h"

namespace hl {
namespace {

using Lookups = std::vector<RemoteLookup>;
using Answers = std::map<std::string, std::vector<std::string>>;

constexpr auto Any = RemoteFamily::Any;
constexpr auto IPv4 = RemoteFamily::IPv4;
constexpr auto IPv6 = RemoteFamily::IPv6;

// A resolver that answers from a table and remembers what it was asked.
struct TableResolver {
  Answers answers;
  Lookups asked;
  int calls = 0;

  RemoteResolver function() {
    return [this](const Lookups& lookups) {
      ++calls;
      asked = lookups;
      std::vector<std::vector<std::string>> found;
      for (const RemoteLookup& lookup : lookups)
        found.push_back(answers[lookup.name]);
      return found;
    };
  }
};

const Answers kAnswers = {
    {"vpn.example.com", {"192.0.2.10"}},
    {"multi.example.com", {"192.0.2.1", "2001:db8::1", "192.0.2.2", "192.0.2.1"}},
    {"six.example.com", {"2001:db8::6"}},
    {"nowhere.example.com", {}},
};

TEST(PinRemoteAddresses, RewritesTheRemotesTheEngineUses) {
  struct Case {
    const char* name;
    std::string profile;
    std::string pinned;
    Lookups lookups;
  };
  const Case cases[] = {
      {"addresses only: nothing to look up",
       "client\nremote 192.0.2.7 1194\nremote 2001:db8::7\n",
       "client\nremote 192.0.2.7 1194\nremote 2001:db8::7\n",
       {}},
      {"a name with its port and protocol",
       "client\nremote vpn.example.com 1194 udp\nverb 3\n",
       "client\nremote 192.0.2.10 1194 udp\nverb 3\n",
       {{"vpn.example.com", Any, false}}},
      {"no port",
       "remote vpn.example.com\n",
       "remote 192.0.2.10\n",
       {{"vpn.example.com", Any, false}}},
      {"several addresses, each once, in the resolver's order",
       "remote multi.example.com 443 tcp-client\n",
       "remote 192.0.2.1 443 tcp-client\nremote 2001:db8::1 443 tcp-client\n"
       "remote 192.0.2.2 443 tcp-client\n",
       {{"multi.example.com", Any, false}}},
      {"a name that finds nothing stays for the engine",
       "remote nowhere.example.com 1194\nremote vpn.example.com 1195\n",
       "remote nowhere.example.com 1194\nremote 192.0.2.10 1195\n",
       {{"nowhere.example.com", Any, false}, {"vpn.example.com", Any, false}}},
      {"order kept among names and addresses",
       "remote vpn.example.com 1\nremote 192.0.2.7 2\nremote multi.example.com 3\n",
       "remote 192.0.2.10 1\nremote 192.0.2.7 2\nremote 192.0.2.1 3\nremote 2001:db8::1 3\n"
       "remote 192.0.2.2 3\n",
       {{"vpn.example.com", Any, false}, {"multi.example.com", Any, false}}},
      {"a name used twice is looked up once",
       "remote vpn.example.com 1194\nremote vpn.example.com 443 tcp-client\n",
       "remote 192.0.2.10 1194\nremote 192.0.2.10 443 tcp-client\n",
       {{"vpn.example.com", Any, false}}},
      {"case, a final dot and dashes as the engine reads them",
       "--remote VPN.Example.COM. 1194\n",
       "remote 192.0.2.10 1194\n",
       {{"vpn.example.com", Any, false}}},
      {"quoted as the engine reads it, a comment after it, carriage returns",
       "remote \"vpn.example.com\" 1194 # main\r\nverb 3\r\n",
       "remote 192.0.2.10 1194\nverb 3\r\n",
       {{"vpn.example.com", Any, false}}},
      {"no final line feed",
       "client\nremote vpn.example.com",
       "client\nremote 192.0.2.10\n",
       {{"vpn.example.com", Any, false}}},
      {"the last top-level proto sets the family, wherever it stands",
       "remote vpn.example.com\nproto udp4\nremote six.example.com 1194 udp6\n",
       "remote 192.0.2.10\nproto udp4\nremote 2001:db8::6 1194 udp6\n",
       {{"vpn.example.com", IPv4, false}, {"six.example.com", IPv6, false}}},
      {"a protocol without a family leaves the profile's",
       "proto tcp6-client\nremote six.example.com 443 tcp-client\n",
       "proto tcp6-client\nremote 2001:db8::6 443 tcp-client\n",
       {{"six.example.com", IPv6, false}}},
      {"a later proto without a family clears it",
       "proto udp4\nproto udp\nremote vpn.example.com\n",
       "proto udp4\nproto udp\nremote 192.0.2.10\n",
       {{"vpn.example.com", Any, false}}},
      {"remote-random-hostname: looked up under a random label, directive kept",
       "remote-random-hostname\nremote vpn.example.com 1194\n",
       "remote-random-hostname\nremote 192.0.2.10 1194\n",
       {{"vpn.example.com", Any, true}}},
      {"a connection block is repeated per address; top-level remotes the engine ignores stay",
       "client\nremote vpn.example.com 9\n<connection>\nremote multi.example.com 443 tcp-client\n"
       "connect-timeout 5\n</connection>\n<connection>\nremote 192.0.2.7 1194\n</connection>\n",
       "client\nremote vpn.example.com 9\n<connection>\nremote 192.0.2.1 443 tcp-client\n"
       "connect-timeout 5\n</connection>\n<connection>\nremote 2001:db8::1 443 tcp-client\n"
       "connect-timeout 5\n</connection>\n<connection>\nremote 192.0.2.2 443 tcp-client\n"
       "connect-timeout 5\n</connection>\n<connection>\nremote 192.0.2.7 1194\n</connection>\n",
       {{"multi.example.com", Any, false}}},
      {"a block's last remote is its own; its proto, else the one before the block, sets the "
       "family",
       "proto udp6\n<connection>\nremote vpn.example.com\nremote six.example.com 1194\n"
       "</connection>\n<connection>\nremote vpn.example.com\nproto udp4\n  </connection>\n"
       "proto udp\n",
       "proto udp6\n<connection>\nremote vpn.example.com\nremote 2001:db8::6 1194\n"
       "</connection>\n<connection>\nremote 192.0.2.10\nproto udp4\n  </connection>\n"
       "proto udp\n",
       {{"six.example.com", IPv6, false}, {"vpn.example.com", IPv4, false}}},
      {"a byte-order mark is left out of the repeated block",
       "\xEF\xBB\xBF<connection>\nremote multi.example.com\n</connection>\n",
       "<connection>\nremote 192.0.2.1\n</connection>\n<connection>\nremote 2001:db8::1\n"
       "</connection>\n<connection>\nremote 192.0.2.2\n</connection>\n",
       {{"multi.example.com", Any, false}}},
      {"a block whose name finds nothing stays whole",
       "<connection>\nremote nowhere.example.com 1194\n</connection>\n",
       "<connection>\nremote nowhere.example.com 1194\n</connection>\n",
       {{"nowhere.example.com", Any, false}}},
      {"key material is no profile text",
       "<ca>\nremote vpn.example.com\n</ca>\nremote 192.0.2.7\n",
       "<ca>\nremote vpn.example.com\n</ca>\nremote 192.0.2.7\n",
       {}},
      {"what is no plain name, or cannot be written back as it stood, stays",
       "remote\nremote a_b.example.com\nremote 10.1 1194\nremote \"vpn.example.com \" 1194\n"
       "remote vpn.example.com \"11 94\"\nremote vpn.example.com 1194 udp extra\n"
       "remote vpn.example.com 1194\\ x\n",
       "remote\nremote a_b.example.com\nremote 10.1 1194\nremote \"vpn.example.com \" 1194\n"
       "remote vpn.example.com \"11 94\"\nremote vpn.example.com 1194 udp extra\n"
       "remote vpn.example.com 1194\\ x\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(check_profile_directives(c.profile), std::nullopt);
    TableResolver resolver{kAnswers, {}, 0};
    const auto pinned = pin_remote_addresses(c.profile, resolver.function());
    ASSERT_TRUE(pinned.ok()) << pinned.error().text();
    EXPECT_EQ(*pinned, c.pinned);
    EXPECT_EQ(resolver.asked, c.lookups);
    EXPECT_EQ(resolver.calls, c.lookups.empty() ? 0 : 1);
    EXPECT_EQ(check_profile_directives(*pinned), std::nullopt);
  }
}

TEST(PinRemoteAddresses, BoundsWhatAProfileOrAnAnswerMakesOfIt) {
  std::string profile;
  for (std::size_t i = 0; i < kMaxRemoteLookups + 4; ++i)
    profile += "remote host" + std::to_string(i) + ".example.com 1194\n";
  TableResolver resolver;
  for (std::size_t i = 0; i < kMaxRemoteLookups + 4; ++i)
    resolver.answers["host" + std::to_string(i) + ".example.com"] = {"192.0.2.1"};
  // One name answers with more addresses than are kept, and with text that is no address.
  std::vector<std::string>& many = resolver.answers["host0.example.com"];
  many = {"192.0.2.200 1194\nup /tmp/x", "", "::1 # x", "fe80::1%eth0"};
  for (std::size_t i = 0; i < kMaxAddressesPerRemote + 5; ++i)
    many.push_back("198.51.100." + std::to_string(i));

  const auto pinned = pin_remote_addresses(profile, resolver.function());
  ASSERT_EQ(resolver.asked.size(), kMaxRemoteLookups);
  ASSERT_TRUE(pinned.ok()) << pinned.error().text();
  std::string expected;
  for (std::size_t i = 0; i < kMaxAddressesPerRemote; ++i)
    expected += "remote 198.51.100." + std::to_string(i) + " 1194\n";
  for (std::size_t i = 1; i < kMaxRemoteLookups; ++i)
    expected += "remote 192.0.2.1 1194\n";
  for (std::size_t i = kMaxRemoteLookups; i < kMaxRemoteLookups + 4; ++i)
    expected += "remote host" + std::to_string(i) + ".example.com 1194\n";
  EXPECT_EQ(*pinned, expected);
}

// What root writes for the engine stays within what the user may hand it: at most as many bytes as
// a profile may have, and no more servers than the engine is given. A name with many addresses on
// many lines, or in a long block, would otherwise make root write many times the profile.
TEST(PinRemoteAddresses, RefusesWhatWouldPassTheBoundsOfAProfile) {
  const auto repeated = [](std::string_view text, std::size_t times) {
    std::string all;
    all.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
      all += text;
    return all;
  };
  const auto addresses = [](const char* prefix) {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < kMaxAddressesPerRemote; ++i)
      all.push_back(prefix + std::to_string(i + 1));
    return all;
  };
  // The longest IPv6 text there is, 16 times.
  std::vector<std::string> long_six;
  for (std::size_t i = 0; i < kMaxAddressesPerRemote; ++i)
    long_six.push_back("2001:0db8:0000:0000:0000:ffff:192.0.2." + std::to_string(i + 1));
  const Answers answers = {
      {"s.t", addresses("192.0.2.")},     {"a.t", addresses("198.51.100.")},
      {"b.t", addresses("203.0.113.")},   {"c.t", addresses("192.0.2.")},
      {"six.t", addresses("2001:db8::")}, {"long.t", long_six},
  };
  const std::string block = "<connection>\nremote s.t 1194\n</connection>\n";
  const auto comments = [&](std::size_t bytes) {
    return repeated("# " + std::string(97, 'x') + "\n", bytes / 100);
  };
  const std::string servers =
      " servers (`remote` lines and `<connection>` blocks, one per address "
      "of a server's name); at most 64 are accepted";
  const std::string bytes = " bytes; at most 1048576 are accepted";
  const std::string pinned_to = "with its servers' names replaced by their addresses it would be ";

  struct Case {
    const char* name;
    std::string profile;
    std::string refusal;  // empty: pinned
    bool asked = true;    // the names were looked up
  };
  const Case cases[] = {
      {"many lines of one name with 16 addresses (a profile just under the limit)",
       repeated("remote s.t\n", 95'000), "it would give the engine 95000" + servers, false},
      {"a few lines of one name with 16 addresses", repeated("remote s.t\n", 5),
       "it would give the engine 80" + servers},
      {"four names with 16 addresses: as many as the engine is given",
       "remote s.t\nremote a.t\nremote b.t\nremote c.t\n", ""},
      {"one more address than the engine is given",
       "remote s.t\nremote a.t\nremote b.t\nremote c.t\nremote 192.0.2.99\n",
       "it would give the engine 65" + servers},
      {"connection blocks with many addresses", repeated(block, 5),
       "it would give the engine 80" + servers},
      {"connection blocks whose comments are repeated with them",
       "<connection>\n" + comments(200'000) + "remote s.t 1194\n</connection>\n",
       pinned_to + "3200791" + bytes},
      {"IPv6 answers for a profile at the limit", comments(1'048'500) + "remote six.t 1194\n",
       pinned_to + "1048891" + bytes},
      {"the longest IPv6 answers in a block",
       "<connection>\n" + comments(10'000) + "remote long.t 1194\n</connection>\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.profile.size(), kMaxProfileBytes);
    ASSERT_EQ(check_profile_directives(c.profile), std::nullopt);
    TableResolver resolver{answers, {}, 0};
    const auto pinned = pin_remote_addresses(c.profile, resolver.function());
    EXPECT_EQ(resolver.calls, c.asked ? 1 : 0);
    if (c.refusal.empty()) {
      EXPECT_TRUE(pinned.ok()) << pinned.error().text();
      if (pinned.ok()) {
        EXPECT_LE(pinned->size(), kMaxProfileBytes);
      }
      continue;
    }
    if (pinned.ok()) {
      ADD_FAILURE() << "pinned to " << pinned->size() << " bytes";
      continue;
    }
    EXPECT_EQ(pinned.error().kind(), ErrorKind::InvalidConfig);
    EXPECT_EQ(pinned.error().text(), c.refusal);
  }
}

}  // namespace
}  // namespace hl
