// The window's asset answers: the URL a page asks for, and the brotli stream the table holds
// decoded and typed. The input is a URL, a line feed, then the stream, served as the one page of
// a table. Besides the sanitizers' faults: a table key is a "/"-joined path without empty parts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/asset_serving.h"
#include "shell/asset_table.h"

namespace {

constexpr std::string_view kPageKey = "/index.html";
constexpr std::array<hl::PolicyHash, 2> kHashes{
    {{hl::PolicyHashKind::Script, "'sha256-abc='"}, {hl::PolicyHashKind::Style, "'sha256-def='"}}};
constexpr std::string_view kPolicy = "default-src 'self'; img-src 'self' data:; style-src 'self'";

const hl::PerfectHashLayout& page_layout() {
  static const hl::PerfectHashLayout layout = [] {
    const std::array<std::string_view, 1> keys{kPageKey};
    return *hl::layout_perfect_hash(keys);
  }();
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = std::min(input.find('\n'), input.size());
  const std::string_view url = input.substr(0, cut);
  const std::string_view stream = input.substr(std::min(cut + 1, input.size()));

  const std::string key = hl::asset_key(hl::requested_asset_path(url));
  HL_FUZZ_CHECK(key.starts_with('/'));
  HL_FUZZ_CHECK(key == "/" || (!key.ends_with('/') && key.find("//") == std::string::npos &&
                               key.find('\\') == std::string::npos));
  (void)hl::is_app_url(url);
  (void)hl::compose_page_policy(url, kHashes);

  const std::array<hl::PerfectHashEntry<std::string_view>, 1> entries{{{kPageKey, stream}}};
  hl::AssetTable table;
  table.files = {page_layout().hash_key, page_layout().pairs, entries};
  table.global_hashes = kHashes;
  const auto response = hl::serve_asset(table, kPolicy, url);
  HL_FUZZ_CHECK(response.status == 200 || response.status == 500);
  HL_FUZZ_CHECK(hl::decode_brotli(stream).has_value() == (response.status == 200));
  return 0;
}
