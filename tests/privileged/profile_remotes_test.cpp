// The helper hands the engine its servers' addresses, looked up before the engine starts: which
// remotes the engine uses are rewritten, everything else stays as written, and what cannot be
// looked up stays for the engine's own lookup and error.
#include <gtest/gtest.h>

#include <algorithm>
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

std::string repeated(std::string_view text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    all += text;
  return all;
}

// Comment lines of `bytes` bytes in all, to bring a profile near the byte bound.
std::string filler(std::size_t bytes) {
  std::string text = repeated("# " + std::string(97, 'x') + "\n", bytes / 100);
  const std::size_t rest = bytes % 100;
  if (rest == 1) text += "\n";
  if (rest >= 2) text += "#" + std::string(rest - 2, 'x') + "\n";
  return text;
}

// The first `count` of `addresses` as remote lines with `rest` (port, protocol) after them.
std::string remote_lines(const std::vector<std::string>& addresses, std::size_t count,
                         std::string_view rest) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += "remote " + addresses[i] + " " + std::string(rest) + "\n";
  return text;
}

// A connection block once for each of the first `count` of `addresses`, `inside` before its remote.
std::string block_copies(std::string_view inside, const std::vector<std::string>& addresses,
                         std::size_t count, std::string_view rest) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "<connection>\n" + std::string(inside) + "remote " + addresses[i] + " " +
            std::string(rest) + "\n</connection>\n";
  }
  return text;
}

// The remote entries the engine counts: remote lines outside blocks, and blocks.
std::size_t entries_in(std::string_view text) {
  std::size_t entries = 0;
  bool in_block = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line == "<connection>") {
      ++entries;
      in_block = true;
    } else if (line == "</connection>") {
      in_block = false;
    } else if (!in_block && line.starts_with("remote ")) {
      ++entries;
    }
  }
  return entries;
}

// What root writes for the engine stays within what the user may hand it: at most as many bytes as
// a profile may have, and no more servers than the engine is given. Profiles as providers hand
// them out (one name with many addresses on a line for each protocol and port, a large block) are
// met by keeping fewer addresses, shared out in the profile's order, every server keeping its
// first; only what is past the bounds as written is refused, before anything is looked up.
TEST(PinRemoteAddresses, KeepsFewerAddressesToStayWithinTheBounds) {
  const auto addresses = [](const std::string& prefix) {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < kMaxAddressesPerRemote; ++i)
      all.push_back(prefix + std::to_string(i + 1));
    return all;
  };
  const std::vector<std::string> s = addresses("192.0.2.");
  const std::vector<std::string> a = addresses("198.51.100.");
  // The longest IPv6 text there is (or one short of it).
  const std::vector<std::string> long_six = addresses("2001:0db8:0000:0000:0000:ffff:192.0.2.");
  const std::string long_name = "a-server-with-a-rather-long-name.t";
  Answers answers = {{"s.t", s}, {"a.t", a}, {"long.t", long_six}, {long_name, {"192.0.2.99"}}};
  std::string pool_profile;
  std::string pool_pinned;
  for (std::size_t i = 0; i < kMaxRemoteLookups; ++i) {
    const std::string name = "pool" + std::to_string(i) + ".t";
    answers[name] = addresses("10." + std::to_string(i) + ".0.");
    pool_profile += "remote " + name + " 1194 udp\n";
    // 16 lines keep one each; the 48 entries left go to the first three whole and 3 to the fourth.
    pool_pinned += remote_lines(answers[name], i < 3 ? 16 : i == 3 ? 4 : 1, "1194 udp");
  }
  const std::string five_lines =
      "remote s.t 1194 udp\nremote s.t 443 tcp\nremote s.t 1194 tcp\nremote s.t 443 udp\n"
      "remote s.t 80 tcp\n";
  const std::string five_pinned = remote_lines(s, 16, "1194 udp") + remote_lines(s, 16, "443 tcp") +
                                  remote_lines(s, 16, "1194 tcp") + remote_lines(s, 15, "443 udp") +
                                  remote_lines(s, 1, "80 tcp");
  const std::string block = "<connection>\nremote s.t 1194\n</connection>\n";
  const std::string by_address = "remote 192.0.2.200 1194\n";
  const std::string servers =
      " servers (`remote` lines and `<connection>` blocks, one per address "
      "of a server's name); at most 64 are accepted";

  struct Case {
    const char* name;
    std::string profile;
    std::string pinned;  // empty: refused
    std::string refusal;
    bool asked = true;  // the names were looked up
  };
  const Case cases[] = {
      {"one line of a name with 16 addresses keeps them all", "remote s.t 1194 udp\n",
       remote_lines(s, 16, "1194 udp")},
      {"four lines of it are the 64 the engine is given, whole",
       "remote s.t 1194 udp\nremote s.t 443 tcp\nremote s.t 1194 tcp\nremote s.t 443 udp\n",
       remote_lines(s, 16, "1194 udp") + remote_lines(s, 16, "443 tcp") +
           remote_lines(s, 16, "1194 tcp") + remote_lines(s, 16, "443 udp")},
      {"five lines (udp and tcp; 1194, 443 and 80) keep 16, 16, 16, 15 and 1",
       "client\n" + five_lines + "verb 3\n", "client\n" + five_pinned + "verb 3\n"},
      {"remote-random-hostname changes nothing of the share",
       "remote-random-hostname\n" + five_lines, "remote-random-hostname\n" + five_pinned},
      {"five connection blocks keep 16, 16, 16, 15 and 1 copies", repeated(block, 5),
       block_copies("", s, 16, "1194") + block_copies("", s, 16, "1194") +
           block_copies("", s, 16, "1194") + block_copies("", s, 15, "1194") +
           block_copies("", s, 1, "1194")},
      {"16 pool names with 16 addresses each: the first ones get theirs", pool_profile,
       pool_pinned},
      {"64 entries with the answers: whole", "remote s.t 1194\n" + repeated(by_address, 48),
       remote_lines(s, 16, "1194") + repeated(by_address, 48)},
      {"one more written: one address less", "remote s.t 1194\n" + repeated(by_address, 49),
       remote_lines(s, 15, "1194") + repeated(by_address, 49)},
      // Each copy is 70,049 or 70,050 bytes: 14 make 980,691, a 15th would pass the bound.
      {"a 70 KB block keeps the copies that fit",
       "<connection>\n" + filler(70'000) + "remote s.t 1194\n</connection>\n",
       block_copies(filler(70'000), s, 14, "1194")},
      // 1,048,419 bytes as written; each line of the longest IPv6 text is 52 bytes, 33 more than
      // its name's.
      {"the longest IPv6 answers near the byte bound", filler(1'048'400) + "remote long.t 1194\n",
       filler(1'048'400) + remote_lines(long_six, 3, "1194")},
      // 169 bytes short of the bound as written: the first addresses take 15 of them, 7 more of
      // the first name's take the rest exactly.
      {"near the byte bound each name keeps fewer, and every name one",
       filler(kMaxProfileBytes - 200) + "remote s.t 1194\nremote a.t 443\n",
       filler(kMaxProfileBytes - 200) + remote_lines(s, 8, "1194") + remote_lines(a, 1, "443")},
      // 10 bytes short of the bound: no room for the 33 bytes the long address adds.
      {"a first address that would pass the byte bound leaves its name to the engine",
       filler(kMaxProfileBytes - 45) + "remote long.t 1194\nremote s.t 1194\n",
       filler(kMaxProfileBytes - 45) + "remote long.t 1194\n" + remote_lines(s, 1, "1194")},
      // The long name's address is 24 bytes shorter than it, room for the other's 33 beside the
      // 10 left.
      {"an address shorter than its name makes room for one before it",
       filler(kMaxProfileBytes - 76) + "remote long.t 1194\nremote " + long_name + " 1194\n",
       filler(kMaxProfileBytes - 76) + remote_lines(long_six, 1, "1194") +
           "remote 192.0.2.99 1194\n"},
      {"many lines of one name past the entries as written (a profile just under the byte bound)",
       repeated("remote s.t\n", 95'000), "", "it would give the engine 95000" + servers, false},
      {"65 remotes by address", repeated(by_address, 65), "",
       "it would give the engine 65" + servers, false},
      {"past the byte bound as written", filler(kMaxProfileBytes) + "remote s.t\n", "",
       "it is 1048587 bytes; at most 1048576 are accepted", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(check_profile_directives(c.profile), std::nullopt);
    TableResolver resolver{answers, {}, 0};
    const auto pinned = pin_remote_addresses(c.profile, resolver.function());
    EXPECT_EQ(resolver.calls, c.asked ? 1 : 0);
    if (c.pinned.empty()) {
      if (pinned.ok()) {
        ADD_FAILURE() << "pinned to " << pinned->size() << " bytes";
        continue;
      }
      EXPECT_EQ(pinned.error().kind(), ErrorKind::InvalidConfig);
      EXPECT_EQ(pinned.error().text(), c.refusal);
      continue;
    }
    ASSERT_TRUE(pinned.ok()) << pinned.error().text();
    // Compared by hand: a megabyte of both in the failure message helps no one.
    const auto [ours, theirs] =
        std::mismatch(pinned->begin(), pinned->end(), c.pinned.begin(), c.pinned.end());
    if (ours != pinned->end() || theirs != c.pinned.end()) {
      const auto at = static_cast<std::size_t>(ours - pinned->begin());
      const std::size_t from = at < 100 ? 0 : at - 100;
      ADD_FAILURE() << "differs at byte " << at << " of " << pinned->size() << " (expected "
                    << c.pinned.size() << "):\n"
                    << pinned->substr(from, 200) << "\nexpected:\n"
                    << c.pinned.substr(from, 200);
    }
    EXPECT_LE(pinned->size(), kMaxProfileBytes);
    EXPECT_LE(entries_in(*pinned), kMaxRemoteEntries);
    EXPECT_EQ(check_profile_directives(*pinned), std::nullopt);
  }
}

}  // namespace
}  // namespace hl
