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
    const std::string pinned = pin_remote_addresses(c.profile, resolver.function());
    EXPECT_EQ(pinned, c.pinned);
    EXPECT_EQ(resolver.asked, c.lookups);
    EXPECT_EQ(resolver.calls, c.lookups.empty() ? 0 : 1);
    EXPECT_EQ(check_profile_directives(pinned), std::nullopt);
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

  const std::string pinned = pin_remote_addresses(profile, resolver.function());
  ASSERT_EQ(resolver.asked.size(), kMaxRemoteLookups);
  std::string expected;
  for (std::size_t i = 0; i < kMaxAddressesPerRemote; ++i)
    expected += "remote 198.51.100." + std::to_string(i) + " 1194\n";
  for (std::size_t i = 1; i < kMaxRemoteLookups; ++i)
    expected += "remote 192.0.2.1 1194\n";
  for (std::size_t i = kMaxRemoteLookups; i < kMaxRemoteLookups + 4; ++i)
    expected += "remote host" + std::to_string(i) + ".example.com 1194\n";
  EXPECT_EQ(pinned, expected);
}

}  // namespace
}  // namespace hl
