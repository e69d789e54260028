#pragma once
// The filter applied to the engine configuration the service delivers, before it is written to
// "openvpn.conf": the client sets the device and the credentials itself, and nothing in a
// downloaded profile may run a script, load a plugin or open a management port. The privileged
// helper checks the result again (and refuses whatever slips through); this filter keeps a usable
// profile usable.

#include <span>
#include <string>
#include <string_view>

namespace hl {

// Lines cut at "\n" (one "\r" before it removed); the kept lines, each followed by "\n".
std::string filter_server_config(std::string_view config);

// False for a line that sets the device ("dev "), names credentials ("auth-user-pass..."), or
// whose first word (ASCII case ignored) is a script, plugin or management directive, or one the
// platform's engine rejects (platform_dropped_directives). The first word is also read the way the
// engine reads it (a byte-order mark, quotes and a leading "--" do not hide it). Blank lines and
// comments are kept.
bool keep_server_config_line(std::string_view line);

// Directives a server may send that this platform's engine rejects as unknown (Linux:
// "block-outside-dns", "register-dns", "dhcp-renew"); dropped from profiles and ignored when
// pushed.
std::span<const std::string_view> platform_dropped_directives();

}  // namespace hl
