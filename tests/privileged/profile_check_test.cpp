// The profile checker reads a profile the way the engine does; every known way to make the engine
// run something while a line-based block-list sees nothing is refused by name.
#include <gtest/gtest.h>

#include "privileged/profile_check.h"

namespace hl {
namespace {

using Words = std::vector<std::string>;

TEST(ProfileLineSplitting, FollowsTheEnginesQuotingRules) {
  struct Case {
    std::string line;
    std::optional<Words> words;
  };
  // A blank is a space, tab or carriage return outside quotes. A `#` or `;` ends the line only
  // where a word would start, which is why "ho#st" stays one word. An unclosed quote, a backslash
  // before an ordinary letter and a trailing backslash each give nullopt rather than a partial
  // split.
  const Case cases[] = {
      {"remote example.com 1194 udp", Words{"remote", "example.com", "1194", "udp"}},
      {"  \tverb   3 \r", Words{"verb", "3"}},
      {"\"up\" /x", Words{"up", "/x"}},
      {"'up' /x", Words{"up", "/x"}},
      {"a\"b c\"d", Words{"a\"b", "c\"d"}},  // quotes open only at the start of a word
      {"dhcp-option DOMAIN \"a b\"", Words{"dhcp-option", "DOMAIN", "a b"}},
      {"x a\\ b", Words{"x", "a b"}},
      {"x \"a\\\"b\"", Words{"x", "a\"b"}},
      {"x 'a\\b'", Words{"x", "a\\b"}},  // no escapes between single quotes
      {"remote host # up /x", Words{"remote", "host"}},
      {"remote host ;up", Words{"remote", "host"}},
      {"remote ho#st", Words{"remote", "ho#st"}},
      {"# comment", Words{}},
      {"", Words{}},
      {"x \"open", std::nullopt},
      {"x 'open", std::nullopt},
      {"u\\p /x", std::nullopt},  // a backslash before an ordinary letter
      {"x trailing\\", std::nullopt},
  };
  // SCOPED_TRACE puts the input line into any failure message, so a failing row can be found in
  // the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_profile_line(c.line), c.words);
  }
}

// A line of "route" and twenty more words is 21 words. The split keeps the first 16 and still
// returns a value rather than nullopt.
TEST(ProfileLineSplitting, KeepsAtMostSixteenWords) {
  std::string line = "route";
  for (int i = 0; i < 20; ++i)
    line += " w" + std::to_string(i);
  const auto words = split_profile_line(line);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->size(), 16u);
}

// This stands in the table below as a profile that passes everything but `dev`, so its reason
// names that directive alone.
constexpr const char* kService =
    "client\n"
    "dev tun\n"  // the client's filter removes it; the checker refuses it on its own
    "proto udp\n";

TEST(ProfileCheck, AttackTableIsRefusedWithAReasonNamingTheDirective) {
  // The mark is dropped only at the very start of the profile. On a later line it stays part of
  // the word, so the reason quotes it joined to `verb`.
  const std::string bom = "\xEF\xBB\xBF";
  // With "verb 3 " (7 bytes) before it and " up /u/evil.sh" (14 bytes) after it, the line is 271
  // bytes. That is past the 254-byte limit, so the length is reported instead of the `up` hidden
  // at the end.
  const std::string long_word(250, 'A');
  struct Case {
    const char* name;
    std::string profile;
    std::string reason;
  };
  // A block ends only at its own close tag, even with text after it. "</ca>junk" ends `<ca>` and
  // exposes the `up` that follows, while "</key>" leaves `<ca>` open to the end of the profile.
  // Inside `<connection>`, nested blocks and script directives are refused like top-level ones.
  const Case cases[] = {
      {"plain up", "client\nup /u/evil.sh\n", "directive `up` is not permitted in a profile"},
      {"dash-prefixed directive", "client\n--up /u/evil.sh\n",
       "directive `up` is not permitted in a profile"},
      {"double-quoted directive", "\"up\" /u/evil.sh\n",
       "directive `up` is not permitted in a profile"},
      {"single-quoted directive", "'route-up' /u/evil.sh\n",
       "directive `route-up` is not permitted in a profile"},
      {"escaped blank inside the directive", "client\nup\\ x /u/evil.sh\n",
       "directive `up x` is not permitted in a profile"},
      {"upper case", "UP /u/evil.sh\n", "directive `up` is not permitted in a profile"},
      {"byte-order mark before up", bom + "up /u/evil.sh\n",
       "directive `up` is not permitted in a profile"},
      {"byte-order mark on a later line", "client\n" + bom + "verb 3\n",
       "directive `" + bom + "verb` is not permitted in a profile"},
      {"config include", "client\nconfig /u/inner.conf\n",
       "directive `config` is not permitted in a profile"},
      {"script level raised", "script-security 2\n",
       "directive `script-security` is not permitted in a profile"},
      {"ignore-unknown-option with a lone <x line", "ignore-unknown-option <x\n<x\nup /u/evil.sh\n",
       "directive `ignore-unknown-option` is not permitted in a profile"},
      {"lone <x line alone", "client\n<x\nup /u/evil.sh\n",
       "directive `<x` is not permitted in a profile"},
      {"unknown block", "<x>\nup /u/evil.sh\n", "block `<x>` is not permitted in a profile"},
      // The engine drops the dashes before it looks for a block, and takes quotes off first.
      {"dash-prefixed block", "--<x>\nup /u/evil.sh\n</x>\n",
       "block `<x>` is not permitted in a profile"},
      {"quoted block", "\"<x>\"\nup /u/evil.sh\n</x>\n",
       "block `<x>` is not permitted in a profile"},
      {"vertical tab and form feed as blanks", "verb 3\n\v\fup\t/u/evil.sh\n",
       "directive `up` is not permitted in a profile"},
      {"unclosed block", "<ca>\nMIIB\nup /u/evil.sh\n", "block `<ca>` is not closed"},
      {"block closed by another name does not end it", "<ca>\n</key>\nup /u/evil.sh\n",
       "block `<ca>` is not closed"},
      {"close tag followed by text ends the block", "<ca>\nMIIB\n</ca>junk\nup /u/evil.sh\n",
       "directive `up` is not permitted in a profile"},
      {"block inside a connection block", "<connection>\n<ca>\n</ca>\n</connection>\n",
       "block `<ca>` is not permitted in a profile"},
      {"script inside a connection block",
       "<connection>\nremote h 1\nup /u/evil.sh\n</connection>\n",
       "directive `up` is not permitted in a profile"},
      {"providers", "providers /u/evil\n", "directive `providers` is not permitted in a profile"},
      {"plugin", "plugin /u/evil.so\n", "directive `plugin` is not permitted in a profile"},
      {"engine", "engine dynamic\n", "directive `engine` is not permitted in a profile"},
      {"log path", "log /etc/shadow\n", "directive `log` is not permitted in a profile"},
      {"log-append path", "log-append /etc/shadow\n",
       "directive `log-append` is not permitted in a profile"},
      {"status path", "status /etc/passwd 1\n", "directive `status` is not permitted in a profile"},
      {"writepid path", "writepid /etc/passwd\n",
       "directive `writepid` is not permitted in a profile"},
      {"ca from a file", "ca /etc/shadow\n", "directive `ca` is not permitted in a profile"},
      {"iproute program", "iproute /u/evil.sh\n",
       "directive `iproute` is not permitted in a profile"},
      {"setenv opt", "setenv opt up /u/evil.sh\n",
       "directive `setenv` is not permitted in a profile"},
      {"management", "management 127.0.0.1 7505\n",
       "directive `management` is not permitted in a profile"},
      // The credentials are gone once read: the engine would end the tunnel when it reads them
      // again.
      {"credentials not kept", "client\nauth-nocache\n",
       "directive `auth-nocache` is not permitted in a profile"},
      {"device settings", kService, "directive `dev` is not permitted in a profile"},
      {"another device type", "dev-type tap\n",
       "directive `dev-type` is not permitted in a profile"},
      {"line split by the engine's line buffer", "verb 3 " + long_word + " up /u/evil.sh\n",
       "line 1 is longer than 254 bytes"},
      {"NUL byte", std::string("client\0\nup /u/evil.sh\n", 22), "the profile contains a NUL byte"},
      {"unclosed quotation", "remote \"host 1194\n",
       "line 1 cannot be read (an unclosed quotation or a misplaced backslash)"},
  };
  // check_profile_directives returns nullopt when the profile passes and the refusal text
  // otherwise, so one comparison covers both outcomes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_profile_directives(c.profile), c.reason);
  }
}

// A client engine binds no privileged port and serves nobody; without a bind of its own it runs
// with "--nobind", so "port" then names the remote's port only.
TEST(ProfileCheck, PortsAndServing) {
  // binds defaults to false, so only rows that expect the checker to record a bind set it.
  struct Case {
    const char* name;
    std::string profile;
    std::optional<std::string> reason;
    bool binds = false;
  };
  // "port" alone names the remote's port and passes. With `bind`, or inside a connection block
  // after a top-level `bind`, the same port is a local bind and must be 1024 or more. A port that
  // is not a number ("x") is refused like a low one. The server check on proto ignores case, as
  // "TCP6-Server" shows.
  const Case cases[] = {
      {"remote port only", "client\nremote h\nport 53\n", std::nullopt},
      {"remote with its port", "remote h 514 udp\n", std::nullopt},
      {"local port of 1024 and above", "remote h\nlport 1194\n", std::nullopt, true},
      {"bound address, default port", "remote h\nlocal 10.0.0.1\n", std::nullopt, true},
      {"privileged local port", "remote h\nlport 514\n",
       "directive `lport` may not bind the engine to port 514 (below 1024)"},
      {"bind with a privileged port", "remote h\nbind\nport 514\n",
       "directive `port` may not bind the engine to port 514 (below 1024)"},
      {"bind, and a privileged port in a connection block",
       "bind\n<connection>\nremote h\nport 53\n</connection>\n",
       "directive `port` may not bind the engine to port 53 (below 1024)"},
      {"a local port that is no number", "remote h\nlport x\n",
       "directive `lport` may not bind the engine to port x (below 1024)"},
      {"bound and waiting for peers", "lport 5000\n",
       "a profile that binds needs a `remote` to connect to"},
      {"TCP server", "remote h\nproto tcp-server\n",
       "directive `proto` may not make the engine a server (tcp-server)"},
      {"TCP server, other spelling", "remote h\nproto TCP6-Server\n",
       "directive `proto` may not make the engine a server (TCP6-Server)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting binds at the opposite of the expected value proves the checker writes the field
    // rather than leaving it untouched.
    ProfileFacts facts{.binds = !c.binds};
    EXPECT_EQ(check_profile_directives(c.profile, &facts), c.reason);
    // The facts are compared only for profiles that pass; after a refusal their content is not
    // checked.
    if (!c.reason) {
      EXPECT_EQ(facts.binds, c.binds);
    }
  }
}

// The first profile shows carriage-return line ends, and that `<ca>` and `<tls-crypt>` contents
// are key material that is not read as directives, even a line "up /u/evil.sh". The others show
// that comments, a dashed `remote`, `dev-type tun`, "up" as a pull-filter value, indented block
// tags, a missing final line feed and an empty profile all pass.
TEST(ProfileCheck, ServiceProfilesAndHarmlessFormsPass) {
  const char* profiles[] = {
      "client\r\nproto udp\r\nremote vpn.example.com "
      "1194\r\nnobind\r\npersist-key\r\npersist-tun\r\n"
      "remote-cert-tls server\r\ncipher AES-256-GCM\r\nauth SHA256\r\nverb 3\r\n"
      "<ca>\r\n-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\n</ca>\r\n"
      "<tls-crypt>\r\n#\r\n# 2048 bit OpenVPN static key\r\nup /u/evil.sh\r\n</tls-crypt>\r\n",
      "\xEF\xBB\xBF"
      "client\n",
      "# up /u/evil.sh\n; up /u/evil.sh\n   \n",
      "--remote host 1194\n",
      "dev-type tun\n",
      "pull-filter ignore \"up\"\n",
      "<connection>\nremote a 1194 udp\n</connection>\n<connection>\n  remote b 443 "
      "tcp\n</connection>\n",
      "  <ca>\n  data\n  </ca>\n",
      "remote host\n",  // no final line feed
      "",
  };
  // The profile text itself is the trace, since these rows have no names.
  for (const char* profile : profiles) {
    SCOPED_TRACE(profile);
    EXPECT_EQ(check_profile_directives(profile), std::nullopt);
  }
}

}  // namespace
}  // namespace hl
