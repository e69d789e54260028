// What may reach the system's resolver manager: addresses and names, checked on the way in.
#include "platform/tunnel_dns.h"

#include <gtest/gtest.h>

namespace hl {
namespace {

// Accepted are dotted quads of decimal parts 0 to 255 without leading zeros, and IPv6 text without
// a zone; the rows refuse unspecified, loopback, multicast, broadcast, IPv4-mapped and link-local
// IPv6 addresses, yet accept the IPv4 link-local 169.254.1.1.
TEST(ResolverAddress, OnlyPlainUsableAddressesPass) {
  struct Case {
    std::string text;
    // none means refused; otherwise it is the text that text() gives back, e.g. "2001:DB8::35"
    // comes back as "2001:db8::35".
    std::optional<std::string> parsed;  // as written back
  };
  // Several refused rows would add a line or a command if written on unchanged: a newline and a
  // second nameserver, ";reboot", "$(id)", and an inner NUL, built with an explicit length of 11
  // so the bytes after it stay in the string.
  const Case cases[] = {
      {"10.8.0.1", "10.8.0.1"},
      {"192.0.2.53", "192.0.2.53"},
      {"2001:DB8::35", "2001:db8::35"},
      {"fd00:1::53", "fd00:1::53"},
      {"169.254.1.1", "169.254.1.1"},
      {"", std::nullopt},
      {"10.8.0", std::nullopt},
      {"10.8.0.1.5", std::nullopt},
      {"10.8.0.256", std::nullopt},
      {"010.8.0.1", std::nullopt},
      {" 10.8.0.1", std::nullopt},
      {"10.8.0.1 ", std::nullopt},
      {"10.8.0.1;reboot", std::nullopt},
      {"10.8.0.1\nnameserver 6.6.6.6", std::nullopt},
      {std::string("10.8.0.1\0.9", 11), std::nullopt},
      {"$(id)", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"fe80::1", std::nullopt},  // link-local needs a zone
      {"::ffff:10.8.0.1", std::nullopt},
      {"0.0.0.0", std::nullopt},
      {"::", std::nullopt},
      {"127.0.0.53", std::nullopt},
      {"::1", std::nullopt},
      {"224.0.0.251", std::nullopt},
      {"ff02::fb", std::nullopt},
      {"255.255.255.255", std::nullopt},
      {"0x0a.8.0.1", std::nullopt},
      {std::string(46, '1'), std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto address = parse_resolver_address(c.text);
    // The text is printed in quotes so that rows with blanks at either end can be told apart in a
    // failure.
    ASSERT_EQ(address.has_value(), c.parsed.has_value()) << "\"" << c.text << "\"";
    if (address) {
      // Compared only for accepted rows, since a refused one has no text to write back.
      EXPECT_EQ(address->text(), *c.parsed);
    }
  }
}

// Names are lowered and lose one trailing dot; each label is 1 to 63 letters, digits or inner
// hyphens, and a leading "~", an empty label or other bytes refuse the whole name.
TEST(DnsName, LettersDigitsAndInnerHyphensInLowerCase) {
  const std::string label63(63, 'a');
  // 63 * 3 + 61 letters plus 3 dots make 253 characters, the longest accepted; one more "b" gives
  // the 254 refused below.
  const std::string long_name =
      label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  // The UTF-8 "ü" row is refused while its xn-- form passes, so only ASCII labels go through.
  const Case cases[] = {
      {"corp.example", "corp.example"},
      {"Corp.Example.", "corp.example"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"a-b.c1", "a-b.c1"},
      {label63, label63},
      {long_name, long_name},
      {long_name + "b", std::nullopt},  // 254 characters
      {label63 + "a.example", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"~.", std::nullopt},
      {"~corp.example", std::nullopt},
      {".corp", std::nullopt},
      {"corp..example", std::nullopt},
      {"-corp.example", std::nullopt},
      {"corp-.example", std::nullopt},
      {"corp example", std::nullopt},
      {"corp.example\nnameserver 6.6.6.6", std::nullopt},
      {"corp;reboot", std::nullopt},
      {"`id`.example", std::nullopt},
      {"under_score.example", std::nullopt},
      {"b\xc3\xbc"
       "cher.example",
       std::nullopt},
      {std::string("corp\0.example", 13), std::nullopt},
  };
  // A refused name compares as nullopt, the same as the row's expectation.
  for (const Case& c : cases)
    EXPECT_EQ(normalize_dns_name(c.text), c.name) << "\"" << c.text << "\"";
}

TEST(DnsManagerName, RoundTripsAndRefusesTheUnknown) {
  for (const DnsManager manager : {DnsManager::None, DnsManager::SystemdResolved,
                                   DnsManager::Openresolv, DnsManager::DebianResolvconf}) {
    // Each of the four managers comes back as itself after being named.
    EXPECT_EQ(dns_manager_from_name(dns_manager_name(manager)), manager);
  }
  // A name that is not one of them gives nullopt, not a default manager.
  EXPECT_EQ(dns_manager_from_name("netplan"), std::nullopt);
}

}  // namespace
}  // namespace hl
