// The engine control's pure text work: the profile filter, the command line, PID texts, failure
// lines and log excerpts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/openvpn/config_filter.h"
#include "services/openvpn/engine_arguments.h"
#include "services/openvpn/engine_log.h"
#include "services/openvpn/option_probe.h"

namespace hl {
namespace {

// One row of the filter table: a label printed when the row fails, the profile text handed to the
// filter, and the exact text it must return.
struct FilterCase {
  const char* name;
  std::string_view in;
  std::string_view out;
};

// The Windows engine knows the directives Linux's rejects, and acts on them: they stay there.
#ifdef _WIN32
constexpr bool kPlatformDirectivesKept = true;
#else
// Sets the expected result of the platform-directive row in the filter table, and whether the
// argument test expects extra pull filters that ignore those directives when a server pushes them.
constexpr bool kPlatformDirectivesKept = false;
#endif

// Each row feeds its whole input to filter_server_config and compares the full result, so the rows
// fix line ends as well as which lines go: every kept line comes back ending in one LF, and a
// dropped line leaves nothing behind, not even its line end.
TEST(ServerConfigFilter, Table) {
  const FilterCase cases[] = {
      {"the four lines of a hostile server",
       "dev tap\nauth-user-pass creds.txt\n  up /tmp/x.sh\nScript-Security 2\n", ""},
      {"CRLF line ends become LF", "client\r\nremote a 1194\r\n\r\n", "client\nremote a 1194\n\n"},
      {"a last line without a line end gets one", "client\nnobind", "client\nnobind\n"},
      {"empty", "", ""},
      {"blank lines and comments stay", "# dev tap\n\n; up x\n   \n", "# dev tap\n\n; up x\n   \n"},
      {"script and management directives, any case",
       "UP x\nDown y\nplugin p.so\nengine e\n"
       "route-up r\nipchange i\nroute-pre-down d\nclient-connect c\nclient-disconnect c\n"
       "tls-verify t\nmanagement 127.0.0.1 7505\nmanagement-client-auth\n"
       "auth-user-pass-verify v via-file\nscript-security 3\nlearn-address l\nAuth-NoCache\n"
       "keep\n",
       "keep\n"},
      {"prefix tests: credentials in any form, the device with one blank",
       "auth-user-pass\nauth-user-pass-verify x\nauth-user-passX\ndev tun\ndev-type tun\n",
       "dev-type tun\n"},
      {"the device prefix test is case-sensitive", "DEV tap\n", "DEV tap\n"},
      {"other white space before a directive", "\t up x\n\xC2\xA0\xE3\x80\x80plugin p\n", ""},
      {"lines services still write that the engine no longer knows, or that are the helper's",
       "tun-ipv6\nkey-method 2\nkeysize 256\nncp-disable\nroute-method exe\nuser nobody\n"
       "group nogroup\nsetenv opt block-outside-dns\nsetenv-safe X 1\n"
       "ignore-unknown-option block-outside-dns\nallow-recursive-routing\nremote x 1\n",
       "allow-recursive-routing\nremote x 1\n"},
      {"the platform's directives: Linux's engine rejects them, Windows's acts on them",
       "block-outside-dns\nregister-dns\nDHCP-RENEW\nremote x 1\n",
       kPlatformDirectivesKept ? "block-outside-dns\nregister-dns\nDHCP-RENEW\nremote x 1\n"
                               : "remote x 1\n"},
      {"words that only begin like a dropped directive stay",
       "upx 1\nplugins\nmanagement-query-passwords\nremote-cert-tls server\n",
       "upx 1\nplugins\nmanagement-query-passwords\nremote-cert-tls server\n"},
      // The engine reads a leading "--", quotes, escapes and a byte-order mark away: so does the
      // filter.
      {"leading dashes", "--up /tmp/x.sh\n--script-security 2\n--dev tap\n--auth-user-pass f\n",
       ""},
      {"quoted directives", "\"up\" /tmp/x.sh\n'plugin' p.so\n\"--up\" x\n", ""},
      {"a byte-order mark", "\xEF\xBB\xBFup /tmp/x.sh\n", ""},
      {"the device after a tab", "dev\ttap\n", ""},
      {"a line the engine cannot read stays for it to reject", "remote \"x\n", "remote \"x\n"},
  };
  for (const auto& c : cases) {
    // The row's name goes into the failure message; without it a table loop reports only the
    // shared expression.
    EXPECT_EQ(filter_server_config(c.in), c.out) << c.name;
  }
}

// A realistic service profile, with inline certificate and key blocks, must pass untouched once
// the two leading lines the filter drops are gone; it already ends in LF, so no line end is added.
TEST(ServerConfigFilter, KeepsAServiceProfileWhole) {
  const std::string profile =
      "client\nproto udp\nremote 10.99.0.2 1194\nnobind\npersist-key\nremote-cert-tls server\n"
      "verb 3\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n"
      "<tls-crypt>\n-----BEGIN OpenVPN Static key V1-----\n00ff\n"
      "-----END OpenVPN Static key V1-----\n</tls-crypt>\n";
  // Only the device line and the bare credentials directive are removed; the comparison is byte
  // for byte, so any rewritten or added line end would fail it.
  EXPECT_EQ(filter_server_config("dev tun\nauth-user-pass\n" + profile), profile);
}

#ifdef _WIN32
// The working folder handed to build_openvpn_arguments; HL_WORKING_FILE builds, by string-literal
// concatenation, the path of each file the engine is expected to be given inside it.
constexpr const char* kWorking = "C:\\d\\vpn";
#define HL_WORKING_FILE(name) "C:\\d\\vpn\\" name
#else
constexpr const char* kWorking = "/d/vpn";
#define HL_WORKING_FILE(name) "/d/vpn/" name
#endif

// The arguments expected whatever the probe answers: log, config, credentials, PID and status
// files in the working folder, one connect retry, a 15-second connect time-out, verbosity 3, then
// the platform's device options.
std::vector<std::string> base_arguments() {
  std::vector<std::string> args = {"--log",
                                   HL_WORKING_FILE("openvpn.log"),
                                   "--config",
                                   HL_WORKING_FILE("openvpn.conf"),
                                   "--auth-user-pass",
                                   HL_WORKING_FILE("openvpn.auth"),
                                   "--writepid",
                                   HL_WORKING_FILE("openvpn.pid"),
                                   "--status",
                                   HL_WORKING_FILE("openvpn.status"),
                                   "1",
                                   "--connect-retry-max",
                                   "1",
                                   "--connect-timeout",
                                   "15",
                                   "--verb",
                                   "3"};
#ifdef _WIN32
  // The Wintun adapter the helper made, by its name.
  args.insert(args.end(),
              {"--dev", "tun", "--windows-driver", "wintun", "--dev-node", "Harrowlyne"});
#else
  // Off Windows the device is named directly and its type is given as a separate option.
  args.insert(args.end(), {"--dev", "Harrowlyne", "--dev-type", "tun"});
#endif
  return args;
}

// Runs every combination of the DNS flag and the three probe answers, 2 × 8 = 16 calls; bit 0 of
// mask answers data-ciphers, bit 1 disable-dco, bit 2 pull-filter, so mask 5, for example, expects
// the cipher list and the pull filters but no --disable-dco.
TEST(EngineArguments, DnsFlagTimesProbeResults) {
  const std::vector<std::string> ciphers = {"--data-ciphers",
                                            "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305",
                                            "--data-ciphers-fallback", "AES-256-CBC"};
  // When pull-filter is known, the pushed renegotiation limits are always ignored; off Windows the
  // three platform directives are ignored as well, matching the filter, which drops them from the
  // profile.
  std::vector<std::string> filters = {"--pull-filter", "ignore", "reneg-sec",
                                      "--pull-filter", "ignore", "reneg-bytes",
                                      "--pull-filter", "ignore", "reneg-pkts"};
  // On Windows the engine acts on these pushed directives, so no filter is expected for them
  // there.
  if (!kPlatformDirectivesKept) {
    filters.insert(filters.end(),
                   {"--pull-filter", "ignore", "block-outside-dns", "--pull-filter", "ignore",
                    "register-dns", "--pull-filter", "ignore", "dhcp-renew"});
  }
  for (const bool dns : {false, true}) {
    for (int mask = 0; mask < 8; ++mask) {
      // The probe's answer depends only on the option's name, so the expected arguments follow
      // from the three bits alone.
      const bool has_ciphers = mask & 1, has_dco = mask & 2, has_filter = mask & 4;
      std::vector<std::string> asked;
      // The probe lambda records each option it is asked about, so the test checks the order and
      // count of the probes as well as the arguments built.
      const auto args = build_openvpn_arguments(kWorking, dns, [&](std::string_view option) {
        asked.emplace_back(option);
        return (option == "data-ciphers" && has_ciphers) || (option == "disable-dco" && has_dco) ||
               (option == "pull-filter" && has_filter);
      });
      // Right after the device: on Linux the switch the helper takes for its leak protection, on
      // Windows the engine's own.
      std::vector<std::string> expected = base_arguments();
      // The DNS switch sits straight after the device options and before every probed option; any
      // other order fails the exact vector comparison.
      if (dns) expected.push_back("--block-outside-dns");
      if (has_ciphers) expected.insert(expected.end(), ciphers.begin(), ciphers.end());
      if (has_dco) expected.push_back("--disable-dco");
      if (has_filter) expected.insert(expected.end(), filters.begin(), filters.end());
      // The DNS flag and the mask are streamed so a failing combination can be told apart among
      // the 16.
      EXPECT_EQ(args, expected) << "dns " << dns << " mask " << mask;
      // Every option is asked exactly once and in this order, even when an earlier answer is no,
      // so the builder never skips or repeats a probe.
      EXPECT_THAT(asked, ::testing::ElementsAre("data-ciphers", "disable-dco", "pull-filter"));
    }
  }
}

// help_mentions_option looks for the option with its two leading dashes and matches
// case-sensitively; an empty help text or an empty option name is never a match.
TEST(EngineArguments, HelpTextMentionsOption) {
  EXPECT_TRUE(help_mentions_option("--data-ciphers list : ...", "data-ciphers"));
  EXPECT_FALSE(help_mentions_option("--DATA-CIPHERS", "data-ciphers"));
  EXPECT_FALSE(help_mentions_option("", "pull-filter"));
  EXPECT_FALSE(help_mentions_option("anything", ""));
}

// parse_openvpn_pid accepts one run of decimal digits with at most one leading plus sign and white
// space around it, up to the 32-bit maximum; a larger value, a minus sign, a hexadecimal prefix,
// inner white space, trailing text or a blank text gives nullopt.
TEST(OpenVpnPid, Table) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {" 4242\r\n", 4242u},
      {"4242", 4242u},
      {"+7", 7u},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"\xE2\x80\x83"
       "12\t",
       12u},  // Unicode white space around it
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"4242x", std::nullopt},
      {"42 42", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"  \n", std::nullopt},
  };
  for (const auto& [text, pid] : cases) {
    // The text is quoted in the failure message so white space at either end stays visible.
    EXPECT_EQ(parse_openvpn_pid(text), pid) << "'" << text << "'";
  }
}

// Lines as Debian's engine writes them to its log file.
constexpr std::string_view kPushedRefused =
    "2026-12-14 22:34:45 Options error: Unrecognized option or missing or extra parameter(s) in "
    "[PUSH-OPTIONS]:6: ip-win32 (2.6.14)";
// The log line written once the tunnel is up; used to show that openvpn_log_message strips the
// time stamp.
constexpr std::string_view kTunnelUp = "2026-12-14 22:34:45 Initialization Sequence Completed";

// find_openvpn_failure_line returns, without trailing spaces or CR, the line with which the engine
// itself ends: a fatal-error exit, the help hint after a start-up options error, or a signal
// followed by process exiting. A restart after a signal, a refused pushed option, an AUTH_FAILED
// or a TLS error is no end. Matching is case-sensitive and needs the whole message, so the phrase
// quoted inside a control message never counts.
TEST(OpenVpnFailureLine, OnlyTheEnginesOwnEnd) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      // The engine gives up: after a fatal error, a start-up options error, or a signal.
      {"x\n2026-12-14 22:35:13 Exiting due to fatal error  \r\ny\n",
       "2026-12-14 22:35:13 Exiting due to fatal error"},
      {"Options error: Unrecognized option or missing or extra parameter(s) in "
       "/run/harrowlyne/0/openvpn.conf:46: bogus (2.6.14)\nUse --help for more information.\n",
       "Use --help for more information."},
      {"2026-12-14 22:34:57 AUTH: Received control message: AUTH_FAILED\n"
       "2026-12-14 22:34:57 SIGTERM[soft,auth-failure] received, process exiting\n",
       "2026-12-14 22:34:57 SIGTERM[soft,auth-failure] received, process exiting"},
      {"SIGINT[hard,] received, process exiting", "SIGINT[hard,] received, process exiting"},
      // Warnings the engine goes on after: a pushed option it refuses, in any of its forms.
      {std::string(kPushedRefused), std::nullopt},
      {"2026-12-14 22:34:56 Options error: route parameter network/IP 'notanaddr' must be a valid "
       "address",
       std::nullopt},
      {"2026-12-14 22:34:57 AUTH: Received control message: AUTH_FAILED", std::nullopt},
      {"2026-12-14 22:35:13 SIGUSR1[soft,server_poll] received, process restarting", std::nullopt},
      {"2026-12-14 22:35:12 TLS Error: TLS handshake failed", std::nullopt},
      // Only a whole message counts, never text a line quotes.
      {"2026-12-14 22:34:48 PUSH: Received control message: 'PUSH_REPLY,echo Exiting due to fatal "
       "error'",
       std::nullopt},
      {"exiting due to fatal error", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, line] : cases) {
    EXPECT_EQ(find_openvpn_failure_line(text), line) << text;
  }
}

// openvpn_failure_reason turns the lines that explain a failure into one sentence for the user.
// The rows fix its precedence: a credentials refusal wins over an earlier poll time-out, and a
// certificate error over a later one. Text after AUTH_FAILED's comma is quoted in the sentence
// with a full stop added. Refused connections, poll time-outs and TLS negotiation failures all
// read as no answer. A log holding only ending lines or a refused pushed option gives an empty
// string.
TEST(OpenVpnFailureReason, OneSentenceFromTheLinesThatExplain) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"2026-12-14 22:34:57 AUTH: Received control message: AUTH_FAILED\n"
       "2026-12-14 22:34:57 SIGTERM[soft,auth-failure] received, process exiting\n",
       "The VPN server refused the VPN user name or password."},
      {"2026-12-14 22:36:40 AUTH: Received control message: AUTH_FAILED,Data channel cipher "
       "negotiation failed (no shared cipher)\n",
       "The VPN server refused the connection: Data channel cipher negotiation failed (no shared "
       "cipher)."},
      // A closed port and an absent host: the engine's poll time-out, then its end.
      {"2026-12-14 22:34:58 read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)\n"
       "2026-12-14 22:35:13 Server poll timeout, restarting\n"
       "2026-12-14 22:35:13 SIGUSR1[soft,server_poll] received, process restarting\n"
       "2026-12-14 22:35:13 All connections have been connect-retry-max (1) times unsuccessful, "
       "exiting\n2026-12-14 22:35:13 Exiting due to fatal error\n",
       "The VPN server did not answer."},
      {"2026-12-14 22:35:00 TCP: connect to [AF_INET]10.99.0.2:1999 failed: Connection refused\n",
       "The VPN server did not answer."},
      {"2026-12-14 22:35:00 TLS Error: TLS key negotiation failed to occur within 60 seconds "
       "(check your network connectivity)\n2026-12-14 22:35:00 TLS Error: TLS handshake failed\n",
       "The VPN server did not answer."},
      {"2026-12-14 22:35:00 RESOLVE: Cannot resolve host address: vpn.example:1194 (Name or "
       "service not known)\n",
       "The VPN server's name could not be looked up; check your internet connection."},
      {"2026-12-14 22:35:00 VERIFY ERROR: depth=0, error=certificate has expired\n"
       "2026-12-14 22:35:00 Server poll timeout, restarting\n",
       "No secure connection to the VPN server could be set up."},
      {"2026-12-14 22:36:22 ERROR: Cannot open TUN/TAP dev Harrowlyne: No such device (errno=19)\n"
       "2026-12-14 22:36:22 Exiting due to fatal error\n",
       "The tunnel device could not be opened."},
      {"Options error: Unrecognized option or missing or extra parameter(s) in x.conf:46: bogus "
       "(2.6.14)\nUse --help for more information.\n",
       "The VPN engine does not accept this location's configuration."},
      {"2026-12-14 22:36:26 Cannot load CA certificate file [[INLINE]] (no entries were read)\n"
       "2026-12-14 22:36:26 Exiting due to fatal error\n",
       "The VPN engine does not accept this location's configuration."},
      // The credentials outweigh the lines of an earlier attempt that got no answer.
      {"2026-12-14 22:35:13 Server poll timeout, restarting\n"
       "2026-12-14 22:35:14 AUTH: Received control message: AUTH_FAILED\n",
       "The VPN server refused the VPN user name or password."},
      // Nothing that explains: a pushed option the engine refused is no reason.
      {std::string(kPushedRefused) + "\n2026-12-14 22:35:13 Exiting due to fatal error\n", ""},
      {"2026-12-14 22:36:00 SIGTERM[hard,] received, process exiting\n", ""},
      {"", ""},
  };
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ(openvpn_failure_reason(text), reason) << text;
  }
}

// openvpn_log_message drops a leading time stamp only in its full form with seconds and removes a
// trailing CR; a line with a shorter stamp comes back unchanged.
TEST(OpenVpnLogMessage, TheEnginesWordsAfterItsTimeStamp) {
  EXPECT_EQ(openvpn_log_message(kTunnelUp), "Initialization Sequence Completed");
  EXPECT_EQ(openvpn_log_message("Use --help for more information.\r"),
            "Use --help for more information.");
  EXPECT_EQ(openvpn_log_message("2026-12-14 22:34 not a stamp"), "2026-12-14 22:34 not a stamp");
}

// openvpn_log_excerpt joins the last four lines with single spaces, CRLF and LF alike ending a
// line; a final line end adds no empty line, but empty lines inside count, so "a\nb\nc\n\nd\ne\n"
// keeps "c", "", "d", "e" and gives "c  d e", and five bare line ends give three spaces.
TEST(OpenVpnExcerpt, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\nb\nc\n\nd\ne\n", "c  d e"},
      {"a\nb\nc\n\nd\ne", "c  d e"},
      {"only\n", "only"},
      {"one\r\ntwo\r\n", "one two"},
      {"", ""},
      {"\n", ""},
      {"\n\n\n\n\n", "   "},
      {"1\n2\n3\n4\n5\n6", "3 4 5 6"},
  };
  for (const auto& [text, excerpt] : cases) {
    // The input is streamed with the failure so the row that broke can be found.
    EXPECT_EQ(openvpn_log_excerpt(text), excerpt) << text;
  }
}

}  // namespace
}  // namespace hl
