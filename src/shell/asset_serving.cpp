/*
 * Serves the shell's built-in assets. A page URL is cut to a path, percent-decoded and normalised
 * into a table key, then looked up with ".html", "/index.html" and the root index as fallbacks.
 * The content type comes from the extension and the first bytes. HTML pages get a security policy
 * composed from the configured one plus the table's script and style hashes for that page, with
 * the directives kept in order.
 */
#include "shell/asset_serving.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "core/text.h"

namespace hl {
namespace {

// The value of one hex digit of either case, -1 otherwise.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow, so a "%4" at the very end stays as text.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // E.g. "%2F" gives 2*16+15 = 47, a "/", which asset_key then treats as a separator like a
        // plain one.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view extension_of(std::string_view path) {
  // Only the last path segment is searched, so a dot in a folder name does not count: "a.b/c" has
  // no extension.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// The common text types, always taken from the extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTextTypes{{
    {"css", "text/css"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"svg", "image/svg+xml"},
    {"json", "application/json"},
    {"csv", "text/csv"},
}};

// Types known by extension, used when the content is not recognised.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kOtherTypes{{
    {"txt", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

template <std::size_t N>
std::optional<std::string_view> find_type(
    const std::array<std::pair<std::string_view, std::string_view>, N>& table,
    std::string_view ext) {
  for (const auto& [e, type] : table)
    if (e == ext) return type;
  return std::nullopt;
}

// Recognises the content by its first bytes; none when nothing matches.
std::optional<std::string_view> sniff(std::string_view content) {
  if (content.starts_with("wOF2") || content.starts_with("wOFF")) return "application/font-woff";
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (content.starts_with("GIF87a") || content.starts_with("GIF89a")) return "image/gif";
  if (content.starts_with("\xff\xd8\xff")) return "image/jpeg";
  std::size_t start = 0;
  // A UTF-8 byte order mark and leading blanks are skipped before the markup test, which looks at
  // 16 lowercased bytes.
  if (content.starts_with("\xef\xbb\xbf")) start = 3;
  while (start < content.size() && (content[start] == ' ' || content[start] == '\t' ||
                                    content[start] == '\r' || content[start] == '\n'))
    ++start;
  const std::string head = ascii_lower(content.substr(start, 16));
  if (head.starts_with("<!doctype html") || head.starts_with("<html") ||
      head.starts_with("<head") || head.starts_with("<body"))
    return "text/html";
  if (head.starts_with("<svg")) return "image/svg+xml";
  return std::nullopt;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t pos = 0;
  // The "<=" lets the part after the last ";" be read, or the whole policy when it has none; an
  // empty policy yields no directives.
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(pos, end - pos);
    Directive directive;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t'))
        ++i;
      std::size_t j = i;
      while (j < part.size() && part[j] != ' ' && part[j] != '\t')
        ++j;
      if (j > i) {
        // The first token of a part names the directive and every later one is a source; a part of
        // blanks only is dropped.
        if (directive.name.empty()) {
          directive.name = std::string(part.substr(i, j - i));
        } else {
          directive.sources.emplace_back(part.substr(i, j - i));
        }
      }
      i = j;
    }
    if (!directive.name.empty()) out.push_back(std::move(directive));
    pos = end + 1;
  }
  return out;
}

void add_hashes(std::vector<Directive>& policy, std::string_view name,
                const std::vector<std::string_view>& hashes) {
  if (hashes.empty()) return;
  // Only the first directive with that name gets the hashes; when there is none, one is appended
  // at the end.
  auto it = std::find_if(policy.begin(), policy.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == policy.end()) {
    policy.push_back({std::string(name), {}});
    it = std::prev(policy.end());
  }
  // "'self'" is added once, before the hashes: e.g. "img-src data:" with one script hash H becomes
  // "img-src data:; script-src 'self' H".
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.emplace_back("'self'");
  for (std::string_view hash : hashes)
    it->sources.emplace_back(hash);
}

}  // namespace

bool is_app_url(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  const std::string_view rest = url.substr(kAppOrigin.size());
  // The origin must end there, so a longer host that starts with the same text is not an app URL.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string requested_asset_path(std::string_view url) {
  // E.g. the origin followed by "/css/a%20b.css?v=1" gives "css/a b.css"; a URL outside the
  // origin, the origin alone, or the origin with just "/" gives "index.html".
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view rest;
  if (url.starts_with(kAppOrigin) && url.size() > kAppOrigin.size())
    rest = url.substr(kAppOrigin.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = decode_utf8_lossy(percent_decode(rest));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t pos = 0;
  while (pos < path.size()) {
    // Either slash separates segments, and empty segments vanish: "a\b//c" gives "/a/b/c", and an
    // empty path gives "/".
    std::size_t end = path.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      key.push_back('/');
      key.append(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string_view content_type_for(std::string_view path, std::string_view content) {
  const std::string ext = ascii_lower(extension_of(path));
  // Text types by extension win over the content; next come recognised first bytes, then the
  // remaining extensions, and anything else is sent as HTML. E.g. "logo" holding PNG bytes is
  // image/png, and "notes.txt" holding "<html>" is text/html.
  if (auto type = find_type(kTextTypes, ext)) return *type;
  const auto sniffed = sniff(content);
  if (sniffed && *sniffed != "text/plain") return *sniffed;
  if (auto type = find_type(kOtherTypes, ext)) return *type;
  return "text/html";
}

std::string compose_page_policy(std::string_view configured, std::span<const PolicyHash> hashes) {
  std::vector<Directive> policy = parse_policy(configured);
  std::vector<std::string_view> scripts;
  std::vector<std::string_view> styles;
  for (const PolicyHash& hash : hashes)
    (hash.kind == PolicyHashKind::Script ? scripts : styles).push_back(hash.source);
  add_hashes(policy, "script-src", scripts);
  add_hashes(policy, "style-src", styles);

  std::string out;
  for (const Directive& directive : policy) {
    if (!out.empty()) out.append("; ");
    out.append(directive.name);
    for (const std::string& source : directive.sources) {
      out.push_back(' ');
      out.append(source);
    }
  }
  return out;
}

AssetResponse serve_asset(const AssetTable& table, std::optional<std::string_view> policy,
                          std::string_view url) {
  const std::string path = requested_asset_path(url);
  const std::string key = asset_key(path);
  std::optional<std::string> body;
  std::string found_key;
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    body = table.lookup(candidate);
    if (body) {
      found_key = std::move(candidate);
      break;
    }
  }
  if (!body) return {500, "text/plain", "asset not found: " + path, std::nullopt};

  AssetResponse response;
  response.content_type = std::string(content_type_for(path, *body));
  // The key that matched, not the requested path, decides whether the body is decoded as text and
  // gets a policy; the content type still comes from the requested path.
  if (found_key.ends_with(".html")) {
    response.body = decode_utf8_lossy(*body);
    if (policy)
      response.security_policy = compose_page_policy(*policy, table.policy_hashes(found_key));
  } else {
    response.body = std::move(*body);
  }
  return response;
}

}  // namespace hl
