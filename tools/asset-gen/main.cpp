// The asset generator: turns the built interface (ui/dist) into the C++ table the executable
// carries. Each file is compressed with brotli; the page's script hash for the security policy
// and the perfect-hash layouts are computed here, so the executable does none of it at run time.
//
//   hl-asset-gen --dist DIR --out FILE.cpp [--sources LIST]
//
// LIST names the interface's source files, one per line; when any is newer than the built files,
// ui/dist is stale and the build stops instead of embedding an old interface.

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/asset_table.h"
#include "shell/perfect_hash.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRebuildHint =
    "build the interface with `make ui` (npm run build in ui/)";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct BuiltFile {
  std::string key;  // "/assets/index-….js"
  fs::path path;
  std::string bytes;
  std::string stream;  // brotli
};

std::vector<BuiltFile> collect(const fs::path& dist) {
  if (!fs::is_regular_file(dist / "index.html"))
    throw Failure((dist / "index.html").string() + " is missing: " + std::string(kRebuildHint));
  std::vector<BuiltFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(dist).generic_string();
    files.push_back({"/" + relative, entry.path(), read_file(entry.path()), {}});
  }
  std::sort(files.begin(), files.end(),
            [](const BuiltFile& a, const BuiltFile& b) { return a.key < b.key; });
  return files;
}

void check_fresh(const std::vector<BuiltFile>& files, const fs::path& source_list) {
  auto oldest_built = fs::file_time_type::max();
  for (const auto& f : files)
    oldest_built = std::min(oldest_built, fs::last_write_time(f.path));
  std::ifstream list(source_list);
  if (!list) throw Failure("cannot read the source list " + source_list.string());
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty()) continue;
    std::error_code ec;
    const auto changed = fs::last_write_time(line, ec);
    if (!ec && changed > oldest_built)
      throw Failure("the built interface in ui/dist is older than " + line + ": " +
                    std::string(kRebuildHint));
  }
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw Failure("brotli could not compress a file");
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// The scripts the page loads; the policy allows each by its hash. An inline script would be
// blocked by the policy, so the page must not have one.
std::vector<std::string> page_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  static const std::regex tag(R"(<script\b([^>]*)>)", std::regex::icase);
  static const std::regex src(R"(\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator();
       ++it) {
    const std::string attributes = (*it)[1];
    std::smatch m;
    if (!std::regex_search(attributes, m, src))
      throw Failure("ui/dist/index.html holds an inline script, which the page's policy blocks");
    scripts.push_back(m[1]);
  }
  if (scripts.empty())
    throw Failure("ui/dist/index.html names no script: " + std::string(kRebuildHint));
  return scripts;
}

std::string literal(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 4 + bytes.size() / 16 + 8);
  out += "\"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i && i % 32 == 0) out += "\"\n    \"";
    const auto c = static_cast<unsigned char>(bytes[i]);
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  out += "\"";
  return out;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

hl::PerfectHashLayout layout(const std::vector<std::string_view>& keys) {
  auto found = hl::layout_perfect_hash(keys);
  if (!found) throw Failure("no perfect-hash layout found for the asset keys");
  return *found;
}

std::string pairs_text(const hl::PerfectHashLayout& l) {
  std::string out;
  for (const auto& d : l.pairs)
    out += "{" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u}, ";
  return out;
}

std::string generate(std::vector<BuiltFile>& files) {
  const BuiltFile* page = nullptr;
  for (const auto& f : files)
    if (f.key == "/index.html") page = &f;

  std::vector<std::string> hashes;
  for (const std::string& script : page_scripts(page->bytes)) {
    const auto it = std::find_if(files.begin(), files.end(),
                                 [&](const BuiltFile& f) { return f.key == script; });
    if (it == files.end())
      throw Failure("ui/dist/index.html loads " + script +
                    ", which ui/dist does not hold: " + std::string(kRebuildHint));
    hashes.push_back(sha256_source(it->bytes));
  }

  for (auto& f : files) {
    f.stream = compress(f.bytes);
    if (hl::decode_brotli(f.stream) != f.bytes)
      throw Failure("the brotli stream of " + f.key + " does not decode to the file");
  }

  std::vector<std::string_view> keys;
  std::vector<std::string_view> page_keys;
  for (const auto& f : files) {
    keys.push_back(f.key);
    if (f.key.ends_with(".html")) page_keys.push_back(f.key);
  }
  const hl::PerfectHashLayout files_layout = layout(keys);
  const hl::PerfectHashLayout pages_layout = layout(page_keys);

  std::string out;
  out += "// Written by hl-asset-gen from ui/dist. Do not edit.\n";
  out += "#include \"shell/asset_table.h\"\n\nnamespace hl {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files_layout.order.size(); ++i) {
    const BuiltFile& f = files[files_layout.order[i]];
    out += "// " + f.key + ": " + std::to_string(f.bytes.size()) + " bytes, " +
           std::to_string(f.stream.size()) + " stored\n";
    out +=
        "constexpr char kStream" + std::to_string(i) + "[] =\n    " + literal(f.stream) + ";\n\n";
  }
  out += "constexpr Displacement kFilePairs[] = {" + pairs_text(files_layout) + "};\n";
  out += "constexpr PerfectHashEntry<std::string_view> kFiles[] = {\n";
  for (std::size_t i = 0; i < files_layout.order.size(); ++i) {
    const BuiltFile& f = files[files_layout.order[i]];
    out += "    {" + cpp_string(f.key) + ", {kStream" + std::to_string(i) + ", " +
           std::to_string(f.stream.size()) + "}},\n";
  }
  out += "};\n\n";
  out += "constexpr PolicyHash kGlobalHashes[] = {\n";
  for (const auto& h : hashes)
    out += "    {PolicyHashKind::Script, " + cpp_string(h) + "},\n";
  out += "};\n\n";
  // The pages hold no inline script or style, so no page adds hashes of its own.
  out += "constexpr Displacement kPagePairs[] = {" + pairs_text(pages_layout) + "};\n";
  out += "constexpr PerfectHashEntry<std::span<const PolicyHash>> kPages[] = {\n";
  for (std::size_t i : pages_layout.order)
    out += "    {" + cpp_string(page_keys[i]) + ", {}},\n";
  out += "};\n\n}  // namespace\n\n";
  out += "const AssetTable& embedded_asset_table() {\n";
  out += "  static constexpr AssetTable kTable{\n";
  out += "      {" + std::to_string(files_layout.hash_key) + "ull, kFilePairs, kFiles},\n";
  out += "      kGlobalHashes,\n";
  out += "      {" + std::to_string(pages_layout.hash_key) + "ull, kPagePairs, kPages},\n";
  out += "  };\n  return kTable;\n}\n\n}  // namespace hl\n";
  return out;
}

// Writes only when the text changed, so an unchanged interface compiles nothing again.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == text) return;
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw Failure("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> dist, out, sources;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--dist")
      dist = argv[i + 1];
    else if (flag == "--out")
      out = argv[i + 1];
    else if (flag == "--sources")
      sources = argv[i + 1];
  }
  if (!dist || !out) {
    std::cerr << "usage: hl-asset-gen --dist DIR --out FILE.cpp [--sources LIST]\n";
    return 2;
  }
  try {
    auto files = collect(*dist);
    if (sources) check_fresh(files, *sources);
    write_if_changed(*out, generate(files));
  } catch (const std::exception& e) {
    std::cerr << "hl-asset-gen: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
