#include "privileged/profile_remotes.h"

#include <algorithm>
#include <optional>

#include "platform/tunnel_dns.h"
#include "privileged/profile_check.h"

namespace hl {
namespace {

// The longest IPv6 text: eight groups of four, or six groups and a dotted quad.
constexpr std::size_t kMaxRemoteAddressText = 45;
// A port or protocol word written back as it stood: short and plain, so that the line reads the
// same and stays within the engine's line length.
constexpr std::size_t kMaxPlainWord = 32;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// What the engine skips before a block's closing tag.
constexpr std::string_view kLeadingSpace = " \t\v\f\r";

struct ProfileLine {
  std::string_view text;  // without its line feed
  bool line_feed = false;
};

std::vector<ProfileLine> profile_lines(std::string_view text) {
  std::vector<ProfileLine> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({text, false});
      break;
    }
    lines.push_back({text.substr(0, end), true});
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view directive_name(std::string_view directive) {
  if (directive.starts_with("--")) directive.remove_prefix(2);
  return directive;
}

// The family a "proto" word fixes, if any: "udp4", "tcp4", "tcp4-client" and their IPv6 forms.
std::optional<RemoteFamily> family_of(std::string_view proto) {
  for (const std::string_view role : {"-client", "-server"}) {
    if (proto.ends_with(role)) proto.remove_suffix(role.size());
  }
  if (proto == "udp4" || proto == "tcp4") return RemoteFamily::IPv4;
  if (proto == "udp6" || proto == "tcp6") return RemoteFamily::IPv6;
  return std::nullopt;
}

// What a "proto" directive sets for the remotes after it: its family, or none (either).
RemoteFamily family_set_by(std::string_view proto) {
  return family_of(proto).value_or(RemoteFamily::Any);
}

bool plain_remote_word(std::string_view word) {
  return !word.empty() && word.size() <= kMaxPlainWord &&
         std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
         });
}

// What a resolver's answer must look like to be written into the profile: the characters of an
// address and nothing else, so no answer can add a word or a line.
bool remote_address_text(std::string_view text) {
  return !text.empty() && text.size() <= kMaxRemoteAddressText &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == '.' || c == ':';
         });
}

// One "remote" line the engine uses, split into its words.
struct ProfileRemote {
  std::size_t line = 0;
  std::vector<std::string> words;
  // What "proto" sets for it: outside blocks the last one outside blocks, in a block the block's
  // last one, else the last one before the block.
  RemoteFamily family = RemoteFamily::Any;
};

// A "connection" block: lines [open, close], and the last "remote" in it, which is the block's.
struct RemoteBlock {
  std::size_t open = 0;
  std::size_t close = 0;
  std::optional<ProfileRemote> remote;
};

struct RemoteReading {
  std::vector<ProfileRemote> remotes;  // outside blocks
  std::vector<RemoteBlock> blocks;
  RemoteFamily family = RemoteFamily::Any;  // what the last "proto" outside blocks set
  bool random_label = false;
};

// Walks the profile as the checker does (blocks open on a line holding only "<name>" and end at
// the first line starting with "</name>").
RemoteReading read_remotes(const std::vector<ProfileLine>& lines) {
  RemoteReading reading;
  RemoteBlock* block = nullptr;
  RemoteFamily block_family = RemoteFamily::Any;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = lines[i].text;
    if (i == 0 && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (block != nullptr) {
      std::string_view inner = text;
      inner.remove_prefix(std::min(inner.find_first_not_of(kLeadingSpace), inner.size()));
      if (inner.starts_with("</connection>")) {
        // The block's "proto" counts for its remote wherever it stands in the block.
        if (block->remote) block->remote->family = block_family;
        block->close = i;
        block = nullptr;
        continue;
      }
    }
    auto words = split_profile_line(text);
    if (!words || words->empty()) continue;
    const std::string_view directive = directive_name((*words)[0]);
    if (block == nullptr && words->size() == 1 && directive.size() >= 2 &&
        directive.front() == '<' && directive.back() == '>') {
      const std::string close = "</" + std::string(directive.substr(1));
      if (directive == "<connection>") {
        reading.blocks.push_back({i, i, std::nullopt});
        block = &reading.blocks.back();
        block_family = reading.family;
        continue;
      }
      // Key material: nothing in it is a directive.
      while (i + 1 < lines.size()) {
        ++i;
        std::string_view inner = lines[i].text;
        inner.remove_prefix(std::min(inner.find_first_not_of(kLeadingSpace), inner.size()));
        if (inner.starts_with(close)) break;
      }
      continue;
    }
    if (directive == "remote-random-hostname") reading.random_label = true;
    if (directive == "proto" && words->size() >= 2) {
      (block != nullptr ? block_family : reading.family) = family_set_by((*words)[1]);
    }
    if (directive != "remote") continue;
    ProfileRemote remote{i, std::move(*words), RemoteFamily::Any};
    if (block != nullptr) {
      block->remote = std::move(remote);
    } else {
      reading.remotes.push_back(std::move(remote));
    }
  }
  // An unclosed block never passes the check; read as nothing to change.
  if (block != nullptr) return {};
  // Outside blocks the last "proto" counts for every remote, wherever it stands.
  for (ProfileRemote& remote : reading.remotes)
    remote.family = reading.family;
  return reading;
}

// The lookup a remote needs, when it names a host by a plain DNS name and its other words can be
// written back as they are.
std::optional<RemoteLookup> lookup_for(const ProfileRemote& remote, bool random_label) {
  const auto& words = remote.words;
  if (words.size() < 2 || words.size() > 4) return std::nullopt;  // the engine's own error
  auto name = normalize_dns_name(words[1]);
  if (!name) return std::nullopt;
  // A last label of digits only is no host name: an address (the engine reads "10.1" as one).
  const std::string_view whole = *name;
  const std::string_view top = whole.substr(whole.rfind('.') + 1);  // all when there is no dot
  if (std::all_of(top.begin(), top.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (!plain_remote_word(words[i])) return std::nullopt;
  }
  RemoteFamily family = remote.family;
  if (words.size() == 4) {
    if (const auto own = family_of(words[3])) family = *own;
  }
  return RemoteLookup{std::move(*name), family, random_label};
}

// A remote line with `address` for its host, in pieces for `out`.
template <typename Out>
void write_remote_line(const ProfileRemote& remote, std::string_view address, Out& out) {
  out("remote ");
  out(address);
  for (std::size_t i = 2; i < remote.words.size(); ++i) {
    out(" ");
    out(remote.words[i]);
  }
  out("\n");
}

std::optional<std::string> too_many_entries(std::size_t entries) {
  if (entries <= kMaxRemoteEntries) return std::nullopt;
  return "it would give the engine " + std::to_string(entries) +
         " servers (`remote` lines and `<connection>` blocks, one per address of a server's "
         "name); at most " +
         std::to_string(kMaxRemoteEntries) + " are accepted";
}

// A remote the engine uses whose name found addresses: a line outside blocks, or a block, which is
// written once per address kept.
struct PinnedRemote {
  const ProfileRemote* remote = nullptr;
  const RemoteBlock* block = nullptr;
  std::size_t lookup = 0;
  std::size_t kept = 0;  // how many of its addresses replace it; none: it stays as written

  std::size_t first_line() const { return block != nullptr ? block->open : remote->line; }
  std::size_t last_line() const { return block != nullptr ? block->close : remote->line; }
};

}  // namespace

Result<std::string> pin_remote_addresses(std::string_view profile, const RemoteResolver& resolve) {
  // Past the bounds as written, the profile was never the engine's to take: refused before
  // anything is looked up. Within them, the pinned profile is kept within them too.
  if (profile.size() > kMaxProfileBytes) {
    return AppError::invalid_config("it is " + std::to_string(profile.size()) + " bytes; at most " +
                                    std::to_string(kMaxProfileBytes) + " are accepted");
  }
  const auto lines = profile_lines(profile);
  RemoteReading reading = read_remotes(lines);
  const std::size_t written_entries = reading.remotes.size() + reading.blocks.size();
  if (auto reason = too_many_entries(written_entries)) {
    return AppError::invalid_config(std::move(*reason));
  }

  // With "connection" blocks the engine takes the blocks' remotes and ignores the others. In the
  // profile's order, which is the order the engine tries them in.
  std::vector<PinnedRemote> pinned_remotes;
  std::vector<RemoteLookup> lookups;
  const auto add = [&](const ProfileRemote& remote, const RemoteBlock* block) {
    auto lookup = lookup_for(remote, reading.random_label);
    if (!lookup) return;
    auto known = std::find(lookups.begin(), lookups.end(), *lookup);
    if (known == lookups.end()) {
      if (lookups.size() == kMaxRemoteLookups) return;
      known = lookups.insert(lookups.end(), std::move(*lookup));
    }
    pinned_remotes.push_back({&remote, block, static_cast<std::size_t>(known - lookups.begin())});
  };
  if (reading.blocks.empty()) {
    for (const ProfileRemote& remote : reading.remotes)
      add(remote, nullptr);
  } else {
    for (const RemoteBlock& block : reading.blocks) {
      if (block.remote) add(*block.remote, &block);
    }
  }
  if (lookups.empty()) return std::string(profile);

  auto found = resolve(lookups);
  found.resize(lookups.size());
  for (auto& addresses : found) {
    std::vector<std::string> kept;
    for (auto& address : addresses) {
      if (kept.size() == kMaxAddressesPerRemote) break;
      if (remote_address_text(address) &&
          std::find(kept.begin(), kept.end(), address) == kept.end()) {
        kept.push_back(std::move(address));
      }
    }
    addresses = std::move(kept);
  }
  std::erase_if(pinned_remotes, [&](const PinnedRemote& p) { return found[p.lookup].empty(); });
  const auto addresses_of = [&](const PinnedRemote& p) -> const std::vector<std::string>& {
    return found[p.lookup];
  };

  // A repeated first line leaves its byte-order mark behind: elsewhere it would be part of a word.
  const auto without_mark = [&](std::size_t i) {
    std::string_view text = lines[i].text;
    if (i == 0 && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
  };
  // One copy of a remote with `address` for its host: its line, or its whole block (the engine
  // takes one remote per block).
  const auto write_copy = [&](const PinnedRemote& p, std::string_view address, auto& out) {
    if (p.block == nullptr) {
      write_remote_line(*p.remote, address, out);
      return;
    }
    for (std::size_t j = p.block->open; j <= p.block->close; ++j) {
      if (j == p.remote->line) {
        write_remote_line(*p.remote, address, out);
      } else {
        out(without_mark(j));
        out("\n");
      }
    }
  };

  // The bounds are met by keeping fewer addresses of each name, never by refusing a profile that
  // fits them as written: refusing would turn away what a provider hands out (a name with 16
  // addresses on five lines, a large block), and every server the user listed still reaches the
  // engine, in her order, by its first address at least. A copy costs what it writes but its
  // address (`frame`), plus that address.
  std::vector<std::size_t> frames;
  std::vector<std::size_t> written_sizes;
  frames.reserve(pinned_remotes.size());
  written_sizes.reserve(pinned_remotes.size());
  for (const PinnedRemote& p : pinned_remotes) {
    std::size_t frame = 0;
    auto count = [&](std::string_view piece) { frame += piece.size(); };
    write_copy(p, "", count);
    frames.push_back(frame);
    std::size_t written = 0;
    for (std::size_t j = p.first_line(); j <= p.last_line(); ++j)
      written += lines[j].text.size() + (lines[j].line_feed ? 1 : 0);
    written_sizes.push_back(written);
  }
  std::size_t size = profile.size();
  // First each its first address. Only a profile a few bytes short of the bound can lack the room
  // for one longer than its name: those that make the profile shorter go first, so that as few as
  // possible stay names, which the engine looks up itself as it did before.
  for (const bool shorter : {true, false}) {
    for (std::size_t k = 0; k < pinned_remotes.size(); ++k) {
      const std::size_t copy = frames[k] + addresses_of(pinned_remotes[k]).front().size();
      if ((copy <= written_sizes[k]) != shorter) continue;
      if (size - written_sizes[k] + copy > kMaxProfileBytes) continue;
      size = size - written_sizes[k] + copy;
      pinned_remotes[k].kept = 1;
    }
  }
  // Then, in the profile's order, each as many more as still fit: the first servers the engine
  // tries get all their addresses.
  std::size_t entries_left = kMaxRemoteEntries - written_entries;
  for (std::size_t k = 0; k < pinned_remotes.size() && entries_left > 0; ++k) {
    PinnedRemote& p = pinned_remotes[k];
    if (p.kept == 0) continue;
    const std::vector<std::string>& addresses = addresses_of(p);
    for (; p.kept < addresses.size() && entries_left > 0; ++p.kept, --entries_left) {
      const std::size_t copy = frames[k] + addresses[p.kept].size();
      if (copy > kMaxProfileBytes - size) break;
      size += copy;
    }
  }

  // The pinned profile, piece by piece, into a string of the size counted above (the whole profile,
  // less each pinned remote as written, plus its copies).
  std::string pinned;
  pinned.reserve(size);
  auto append = [&](std::string_view piece) { pinned += piece; };
  std::size_t next = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (next < pinned_remotes.size() && pinned_remotes[next].first_line() == i) {
      const PinnedRemote& p = pinned_remotes[next++];
      if (p.kept > 0) {
        const std::vector<std::string>& addresses = addresses_of(p);
        for (std::size_t k = 0; k < p.kept; ++k)
          write_copy(p, addresses[k], append);
        i = p.last_line();
        continue;
      }
    }
    append(lines[i].text);
    if (lines[i].line_feed) append("\n");
  }
  return pinned;
}

}  // namespace hl
