#pragma once
// The tunnel's local IPv4 address as the engine logs it ("ifconfig <address> <mask>" in the pushed
// options). Pure text work plus one file read; never fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hl {

// True for dotted-decimal IPv4 text: four numbers 0 to 255 without leading zeros, at most 15
// characters.
bool is_ipv4_dotted_decimal(std::string_view text);

// Per line: the first "ifconfig " in the line and the first word after it; the first such word that
// is an IPv4 address, as written. Lines end at "\n" with one "\r" removed.
std::optional<std::string> find_ifconfig_address(std::string_view log_text);

// find_ifconfig_address over "openvpn.log" in `folder`. An unreadable log counts as empty; bytes
// that are not UTF-8 do not hide an address elsewhere in the log.
std::optional<std::string> read_tunnel_address(const std::filesystem::path& folder);

}  // namespace hl
