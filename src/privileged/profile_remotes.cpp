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

}  // namespace

Result<std::string> pin_remote_addresses(std::string_view profile, const RemoteResolver& resolve) {
  const auto lines = profile_lines(profile);
  RemoteReading reading = read_remotes(lines);
  // Refused before anything is looked up when the entries as written are already too many.
  if (auto reason = too_many_entries(reading.remotes.size() + reading.blocks.size())) {
    return AppError::invalid_config(std::move(*reason));
  }
  // With "connection" blocks the engine takes the blocks' remotes and ignores the others.
  std::vector<const ProfileRemote*> used;
  if (reading.blocks.empty()) {
    for (const ProfileRemote& remote : reading.remotes)
      used.push_back(&remote);
  } else {
    for (const RemoteBlock& block : reading.blocks) {
      if (block.remote) used.push_back(&*block.remote);
    }
  }

  std::vector<RemoteLookup> lookups;
  // By line: the remote there that is looked up, and its lookup.
  std::vector<const ProfileRemote*> remote_of_line(lines.size(), nullptr);
  std::vector<std::size_t> lookup_of_line(lines.size(), 0);
  for (const ProfileRemote* remote : used) {
    auto lookup = lookup_for(*remote, reading.random_label);
    if (!lookup) continue;
    auto known = std::find(lookups.begin(), lookups.end(), *lookup);
    if (known == lookups.end()) {
      if (lookups.size() == kMaxRemoteLookups) continue;
      known = lookups.insert(lookups.end(), std::move(*lookup));
    }
    remote_of_line[remote->line] = remote;
    lookup_of_line[remote->line] = static_cast<std::size_t>(known - lookups.begin());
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
  // The addresses that replace the remote on line `i`; none when it stays as it is.
  const auto addresses_of = [&](std::size_t i) -> const std::vector<std::string>* {
    if (remote_of_line[i] == nullptr || found[lookup_of_line[i]].empty()) return nullptr;
    return &found[lookup_of_line[i]];
  };
  const auto entries_of = [&](std::size_t line) {
    const std::vector<std::string>* addresses = addresses_of(line);
    return addresses == nullptr ? std::size_t{1} : addresses->size();
  };
  std::size_t entries = 0;
  for (const ProfileRemote& remote : reading.remotes)
    entries += entries_of(remote.line);
  for (const RemoteBlock& block : reading.blocks)
    entries += block.remote ? entries_of(block.remote->line) : 1;
  if (auto reason = too_many_entries(entries)) return AppError::invalid_config(std::move(*reason));

  // A repeated first line leaves its byte-order mark behind: elsewhere it would be part of a word.
  const auto without_mark = [&](std::size_t i) {
    std::string_view text = lines[i].text;
    if (i == 0 && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
  };
  // The pinned profile, piece by piece: measured first, and written only when it fits.
  const auto write = [&](auto& out) {
    std::size_t next_block = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (next_block < reading.blocks.size() && reading.blocks[next_block].open == i) {
        const RemoteBlock& block = reading.blocks[next_block++];
        if (const std::vector<std::string>* addresses =
                block.remote ? addresses_of(block.remote->line) : nullptr) {
          // The block once per address: the engine takes one remote per block.
          for (const std::string& address : *addresses) {
            for (std::size_t j = block.open; j <= block.close; ++j) {
              if (j == block.remote->line) {
                write_remote_line(*block.remote, address, out);
              } else {
                out(without_mark(j));
                out("\n");
              }
            }
          }
          i = block.close;
          continue;
        }
      }
      const std::vector<std::string>* addresses = addresses_of(i);
      if (addresses == nullptr) {
        out(lines[i].text);
        if (lines[i].line_feed) out("\n");
        continue;
      }
      for (const std::string& address : *addresses)
        write_remote_line(*remote_of_line[i], address, out);
    }
  };
  std::size_t size = 0;
  auto measure = [&](std::string_view piece) { size += piece.size(); };
  write(measure);
  if (size > kMaxProfileBytes) {
    return AppError::invalid_config(
        "with its servers' names replaced by their addresses it would be " + std::to_string(size) +
        " bytes; at most " + std::to_string(kMaxProfileBytes) + " are accepted");
  }
  std::string pinned;
  pinned.reserve(size);
  auto append = [&](std::string_view piece) { pinned += piece; };
  write(append);
  return pinned;
}

}  // namespace hl
