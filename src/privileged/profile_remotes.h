#pragma once
// The servers of a checked profile named by addresses instead of host names, so that the engine
// never needs DNS to reach them again. Once its tunnel has been up, leak protection keeps every
// DNS query in the tunnel, and an engine that lost its server and restarts cannot look a name up
// outside it any more: it would never come back, even when the server answers again. The helper
// looks the names up once, before the engine starts, while DNS is still the machine's.
//
// Only "remote" lines change; the certificate checks ("verify-x509-name", "remote-cert-tls") never
// used the remote's name. A name with several addresses becomes one remote per address, in the
// resolver's order (the engine would have tried them in that order too); inside a "connection"
// block, where the engine takes only the block's last "remote", the whole block is repeated per
// address. Port and protocol stay as written. A name that finds no address, and anything that is
// no plain DNS name, stays as it was, so the engine's own lookup and its error stay as they are.
//
// What the engine gets is bounded like what the user hands over: a name with many addresses, used
// on many lines or in a long block, would otherwise make root write many times the profile. The
// bounds are met by keeping fewer addresses of each name, not by refusing: providers hand out
// profiles that list one name with many addresses on several lines (each protocol and port), and
// the engine took those before their names were replaced. Every remote line and block as written
// keeps its first address, and the room left goes to them in the profile's order, so the engine
// still gets every server the user listed, in her order, and the first ones it tries whole.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace hl {

// Which addresses can serve a remote: the engine's "udp4"/"tcp4…" take IPv4 only, "udp6"/"tcp6…"
// IPv6 only, the others either.
enum class RemoteFamily { Any, IPv4, IPv6 };

// One lookup a profile needs.
struct RemoteLookup {
  std::string name;  // a DNS name, in lower case, without a final dot
  RemoteFamily family = RemoteFamily::Any;
  // The profile says "remote-random-hostname": the engine would ask for a random label in front
  // of the name (its servers answer any name below theirs), to get past caches. The lookup does
  // the same.
  bool random_label = false;
  friend bool operator==(const RemoteLookup&, const RemoteLookup&) = default;
};

// The addresses found for each lookup, in its order: IPv4 or IPv6 text, empty when none was found
// (or not in time).
using RemoteResolver =
    std::function<std::vector<std::vector<std::string>>(const std::vector<RemoteLookup>&)>;

// At most this many distinct names are looked up (the rest stay names), and at most this many
// addresses of one name become remotes: a profile or a resolver answer cannot make root start
// thousands of lookups or write a profile without end.
inline constexpr std::size_t kMaxRemoteLookups = 16;
inline constexpr std::size_t kMaxAddressesPerRemote = 16;
// At most this many remote entries (a "remote" outside blocks, or a "connection" block) in what
// the engine gets: the engine's own limit up to 2.5. 2.6 grows its list without one, but reads it
// in time that grows with the square of its length (5,000 entries hold its start for 2 s, 100,000
// for more than ten minutes, deaf to SIGTERM).
inline constexpr std::size_t kMaxRemoteEntries = 64;

// `profile` (one that passed check_profile_directives) with its remotes' names replaced by the
// addresses `resolve` finds. `resolve` is called once, with every distinct lookup, and not at all
// when there is nothing to look up. What it returns has at most kMaxRemoteEntries remote entries
// and at most kMaxProfileBytes bytes, the limits of the profile itself: each name keeps as many of
// its addresses as fit, in the profile's order, and at least its first one. Where even that does
// not fit (a profile a few bytes short of the limit, with addresses longer than its names), the
// remote stays a name for the engine to look up. Refused (an invalid_config error with the reason)
// only when the profile as written is past those limits, before anything is looked up.
Result<std::string> pin_remote_addresses(std::string_view profile, const RemoteResolver& resolve);

}  // namespace hl
