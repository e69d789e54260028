// The embedded asset table: the perfect-hash lookup, decoding, URL-to-key, content types, the
// composed page policy, and the table the build embedded from ui/dist.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "shell/asset_serving.h"
#include "shell/asset_table.h"
#include "shell/perfect_hash.h"
#include "shell/shell_context.h"
#include "shell/siphash.h"

namespace hl {
namespace {

// Sizes the buffer to the encoder's worst-case bound plus spare bytes, so any input compresses in
// a single call.
std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  // `size` goes in as the buffer's capacity and comes back as the stream's length. The call uses
  // quality 5 and a 22-bit window. A failed compression is only recorded as a test failure;
  // nothing is thrown.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  // Trims the buffer to the bytes the encoder actually wrote.
  out.resize(size);
  return out;
}

// The six files of a built interface, as laid out with a known hash key and displacements.
constexpr std::uint64_t kFilesKey = 0xe1b435a9f095e808ULL;
// Two displacement pairs serve six entries, so several paths share a pair. Together with
// kFilesKey, these pairs put each path on the entry equal to its index in kPaths. Changing a path,
// the key or a pair breaks the placement tests.
constexpr std::array<Displacement, 2> kFilePairs{{{0, 0}, {1, 3}}};
// The order here is the stored entry order: index i is entry i. The fixture and the serving rows
// rely on the script being index 3 and the page index 4.
constexpr std::array<std::string_view, 6> kPaths{
    "/assets/inter-latin-wght-normal-Dx4kXJAl.woff2",
    "/assets/inter-latin-ext-wght-normal-DO1Apj_S.woff2",
    "/assets/index-ByLFqDKC.css",
    "/assets/index-DEnnJR3w.js",
    "/index.html",
    "/assets/world-5IC1np7S.svg",
};

// Besides the entry, the test also pins which displacement pair two of the keys use: the page uses
// pair 1 and the drawing uses pair 0.
TEST(PerfectHash, KnownLayoutPlacesEveryPathOnItsOwnEntry) {
  struct Row {
    std::string_view key;
    std::size_t pair;
    std::size_t entry;
  };
  // Entries 0 to 5 in stored order; the page and the drawing also fix their pairs.
  for (const Row& row : std::initializer_list<Row>{{kPaths[4], 1, 4}, {kPaths[5], 0, 5}}) {
    // perfect_hash_place returns both the pair that the key's hash selects and the entry that
    // pair's displacement leads to.
    const auto place = perfect_hash_place(kFilesKey, kFilePairs, kPaths.size(), row.key);
    EXPECT_EQ(place.pair, row.pair) << row.key;
    EXPECT_EQ(place.entry, row.entry) << row.key;
  }
  // Each path must land on its own index, so the six entries form a permutation with no two paths
  // sharing an entry.
  for (std::size_t i = 0; i < kPaths.size(); ++i)
    EXPECT_EQ(perfect_hash_place(kFilesKey, kFilePairs, kPaths.size(), kPaths[i]).entry, i)
        << kPaths[i];
  // A key of another length can land on a held entry: only the byte comparison refuses it.
  EXPECT_EQ(perfect_hash_place(kFilesKey, kFilePairs, kPaths.size(), "/index.htm").entry, 4u);
}

// Layouts are built for 1, 2, 6 and 40 keys. Multiplying the index by 7919 keeps the keys
// distinct; for example, i = 2 gives "/assets/file-15838.js".
TEST(PerfectHash, GeneratedLayoutsFindEveryKeyAndOnlyThem) {
  for (std::size_t count : {1u, 2u, 6u, 40u}) {
    std::vector<std::string> owned;
    for (std::size_t i = 0; i < count; ++i)
      owned.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    // The layout is empty, so it tests false, when no placement can be found; the duplicate keys
    // below show this case.
    auto layout = layout_perfect_hash(keys);
    ASSERT_TRUE(layout) << count;
    std::vector<PerfectHashEntry<std::size_t>> entries;
    // layout->order[slot] names the key index that belongs in each slot. Each entry stores that
    // key with its original index as the value, so a successful find returns the key's position in
    // `keys`.
    for (std::size_t slot = 0; slot < count; ++slot)
      entries.push_back({keys[layout->order[slot]], layout->order[slot]});
    // The entries must be in slot order. In any other order, a key would hash to an entry holding
    // a different key, and the byte comparison would reject it.
    const PerfectHashMap<std::size_t> map{layout->hash_key, layout->pairs, entries};
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_NE(map.find(keys[i]), nullptr) << keys[i];
      EXPECT_EQ(*map.find(keys[i]), i);
    }
    // Absent keys, including the empty one, still hash to some entry. find returns null only
    // because the stored key's bytes differ.
    EXPECT_EQ(map.find("/assets/other.js"), nullptr);
    EXPECT_EQ(map.find(""), nullptr);
  }
  // Two equal keys can never be given distinct entries, so the layout must fail.
  const std::array<std::string_view, 2> twice{"/a", "/a"};
  EXPECT_FALSE(layout_perfect_hash(twice));
  // A default map has no entries, and find on it returns null for any key.
  EXPECT_EQ(PerfectHashMap<int>{}.find("/a"), nullptr);
}

// A table of the six files with small stand-in contents, laid out with the known key.
class SixFiles : public ::testing::Test {
 protected:
  // decoded_ keeps the plain bytes that lookups must return, and streams_ keeps the brotli forms
  // the table stores.
  void SetUp() override {
    const std::array<std::string, 6> contents{
        std::string("wOF2") + std::string(64, '\x01'),
        std::string("wOF2") + std::string(32, '\x02'),
        "body{color:red}",
        "console.log('app')",
        "<!doctype html><html><head><title>Harrowlyne</title></head><body>"
        "<div id=\"root\"></div></body></html>",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 950 620\"></svg>",
    };
    // Streams are compressed once here. Tests that damage a file overwrite streams_[i] and then
    // call rebuild.
    for (std::size_t i = 0; i < 6; ++i) {
      decoded_[i] = contents[i];
      streams_[i] = brotli(contents[i]);
    }
    rebuild();
  }
  // entries_ views the strings in streams_, and the table views the fixture's arrays. Reassigning
  // a stream can move its bytes, so the views must be rebuilt after every change.
  void rebuild() {
    for (std::size_t i = 0; i < 6; ++i)
      entries_[i] = {kPaths[i], streams_[i]};
    // The files table reuses the known key and pairs, so each path lands on its own index as in
    // the placement test.
    table_.files = {kFilesKey, kFilePairs, entries_};
    table_.global_hashes = hashes_;
    // The page table has a single page under its own key and a single zero pair.
    table_.page_hashes = {0xe207de9eb6020399ULL, page_pairs_, pages_};
  }

  std::array<std::string, 6> decoded_;
  std::array<std::string, 6> streams_;
  std::array<PerfectHashEntry<std::string_view>, 6> entries_;
  // This is the one global hash. Serving appends it to script-src, which is why page_policy in the
  // serving test ends with 'sha256-abc='.
  std::array<PolicyHash, 1> hashes_{{{PolicyHashKind::Script, "'sha256-abc='"}}};
  std::array<Displacement, 1> page_pairs_{{{0, 0}}};
  // The only page entry has an empty hash list of its own.
  std::array<PerfectHashEntry<std::span<const PolicyHash>>, 1> pages_{{{"/index.html", {}}}};
  AssetTable table_;
};

// The misses are a shorter key, a change of case, a missing leading slash and a bare prefix, so a
// key must match byte for byte.
TEST_F(SixFiles, LookupDecodesHeldKeysOnly) {
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(table_.lookup(kPaths[i]), decoded_[i]) << kPaths[i];
  for (std::string_view absent : {"/index.htm", "/INDEX.HTML", "index.html", "/assets"})
    EXPECT_EQ(table_.lookup(absent), std::nullopt) << absent;
  // entries() gives the stored values in slot order, still compressed rather than decoded.
  ASSERT_EQ(table_.entries().size(), 6u);
  EXPECT_EQ(table_.entries()[3].key, kPaths[3]);
  EXPECT_EQ(table_.entries()[3].value, streams_[3]);
}

// The listed page has no hashes of its own, and an unlisted page has no entry. Both still get the
// single global hash.
TEST_F(SixFiles, PolicyHashesAreTheGlobalOnesForAnyPage) {
  for (std::string_view page : {"/index.html", "/other.html"}) {
    const auto hashes = table_.policy_hashes(page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0], hashes_[0]);
  }
}

// Only a complete stream decodes. Cutting one byte, adding one trailing byte, or passing empty
// input all give nullopt.
TEST(DecodeBrotli, DamagedOrCutStreamsAreAbsent) {
  const std::string text(5000, 'x');
  const std::string stream = brotli(text + "tail");
  EXPECT_EQ(decode_brotli(stream), text + "tail");
  EXPECT_EQ(decode_brotli(stream.substr(0, stream.size() - 1)), std::nullopt);
  EXPECT_EQ(decode_brotli(stream + "x"), std::nullopt);
  EXPECT_EQ(decode_brotli(""), std::nullopt);
  std::string flipped = stream;
  // Damaging the first byte need not make decoding fail, so the test asserts only that the
  // original text does not come back.
  flipped[0] = static_cast<char>(flipped[0] ^ 0x5a);
  EXPECT_NE(decode_brotli(flipped), text + "tail");
  // Larger than the 4 KiB steps on both sides.
  std::string varied;
  // Each byte is the top eight bits of a wrapping 32-bit product, so the data varies instead of
  // repeating one value.
  for (int i = 0; i < 200000; ++i)
    varied.push_back(static_cast<char>((i * 2654435761u) >> 24));
  EXPECT_EQ(decode_brotli(brotli(varied)), varied);
}

// requested_asset_path drops the scheme, host, query and fragment, then percent-decodes. An empty
// path or "/" becomes index.html, and a trailing slash is dropped. It removes only one leading
// slash, so "//assets//a.css" keeps one. asset_key then adds a leading "/", folds repeated slashes
// and turns backslashes into slashes; for example, "/assets//a.css" becomes "/assets/a.css".
// Broken escapes such as "%zz%4" stay as written. The host is not checked, so the example.com URL
// maps to the same key as localhost.
TEST(AssetPaths, UrlToPathAndKey) {
  struct Row {
    std::string_view url;
    std::string_view path;
    std::string_view key;
  };
  const Row rows[] = {
      {"harrowlyne://localhost", "index.html", "/index.html"},
      {"harrowlyne://localhost/", "index.html", "/index.html"},
      {"harrowlyne://localhost/index.html", "index.html", "/index.html"},
      {"harrowlyne://localhost/assets/index-DEnnJR3w.js?v=2#top", "assets/index-DEnnJR3w.js",
       "/assets/index-DEnnJR3w.js"},
      {"harrowlyne://localhost/index%2Ehtml", "index.html", "/index.html"},
      {"harrowlyne://localhost/settings/", "settings", "/settings"},
      {"harrowlyne://localhost//assets//a.css", "/assets//a.css", "/assets/a.css"},
      {"harrowlyne://localhost/assets\\a.css", "assets\\a.css", "/assets/a.css"},
      {"harrowlyne://localhost/a%2Fb%5Cc", "a/b\\c", "/a/b/c"},
      {"harrowlyne://localhost/%zz%4", "%zz%4", "/%zz%4"},
      {"harrowlyne://localhost/%FF.js", "\xEF\xBF\xBD.js", "/\xEF\xBF\xBD.js"},
      {"harrowlyne://localhost/caf%C3%A9", "caf\xC3\xA9", "/caf\xC3\xA9"},
      {"harrowlyne://localhost?x=1", "index.html", "/index.html"},
      {"https://example.com/index.html", "index.html", "/index.html"},
  };
  // asset_key works on the decoded path, not on the URL, so each row runs both stages in turn.
  for (const Row& row : rows) {
    const std::string path = requested_asset_path(row.url);
    EXPECT_EQ(path, row.path) << row.url;
    EXPECT_EQ(asset_key(path), row.key) << row.url;
  }
}

// ".JS" shows that the extension match ignores case. The extensionless "settings" path holding a
// doctype comes out as text/html, as does "blob.bin" holding two control bytes.
TEST(AssetPaths, ContentTypes) {
  struct Row {
    std::string_view path;
    std::string_view content;
    std::string_view type;
  };
  const Row rows[] = {
      {"assets/index.css", "body{}", "text/css"},
      {"index.html", "<!doctype html>", "text/html"},
      {"assets/index.JS", "x", "text/javascript"},
      {"assets/world.svg", "<svg/>", "image/svg+xml"},
      {"data.json", "{}", "application/json"},
      {"data.csv", "a,b", "text/csv"},
      {"assets/inter.woff2", "wOF2\x00\x01", "application/font-woff"},
      {"notes.txt", "plain words", "text/plain"},
      {"image.png", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"settings", "<!DOCTYPE html><html>", "text/html"},
      {"blob.bin", "\x01\x02", "text/html"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(content_type_for(row.path, row.content), row.type) << row.path;
}

// When the policy has no script-src, compose_page_policy appends "; script-src 'self'" followed by
// the hashes. When the directives exist, each hash joins the directive of its kind, and 'self' is
// added only if it is absent. Extra spaces are collapsed and ";" becomes "; ". For example,
// "style-src 'unsafe-inline'" becomes "style-src 'unsafe-inline' 'self' 'sha256-s='". With no
// hashes, the policy comes back unchanged.
TEST(PagePolicy, ComposedFromTheConfiguredPolicyAndThePageHashes) {
  const std::string configured = configured_security_policy();
  EXPECT_EQ(configured,
            "default-src 'self'; img-src 'self' asset: http://asset.localhost https://flagcdn.com "
            "data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: "
            "http://ipc.localhost");
  const std::array<PolicyHash, 1> script{{{PolicyHashKind::Script, "'sha256-AbC+/9='"}}};
  EXPECT_EQ(compose_page_policy(configured, script),
            configured + "; script-src 'self' 'sha256-AbC+/9='");

  const std::array<PolicyHash, 3> mixed{{{PolicyHashKind::Style, "'sha256-s='"},
                                         {PolicyHashKind::Script, "'sha256-a='"},
                                         {PolicyHashKind::Script, "'sha256-b='"}}};
  EXPECT_EQ(compose_page_policy("script-src 'self'  https://x;style-src 'unsafe-inline'", mixed),
            "script-src 'self' https://x 'sha256-a=' 'sha256-b='; "
            "style-src 'unsafe-inline' 'self' 'sha256-s='");
  EXPECT_EQ(compose_page_policy(configured, {}), configured);
}

// The root, "/", the encoded index name and the unlisted route "/settings" are all answered with
// the page. These carry the configured policy plus the global script hash. Files come back with
// their own content type and no policy.
TEST_F(SixFiles, ServingAnswersPagesRoutesAndFiles) {
  const std::string policy = configured_security_policy();
  const std::string page_policy = policy + "; script-src 'self' 'sha256-abc='";
  struct Row {
    std::string_view url;
    int status;
    std::string_view type;
    int file;  // index of the decoded file answered, -1 for the error text
    bool with_policy;
  };
  const Row rows[] = {
      {"harrowlyne://localhost", 200, "text/html", 4, true},
      {"harrowlyne://localhost/", 200, "text/html", 4, true},
      {"harrowlyne://localhost/settings", 200, "text/html", 4, true},
      {"harrowlyne://localhost/index%2Ehtml", 200, "text/html", 4, true},
      {"harrowlyne://localhost/assets/index-DEnnJR3w.js?x=1#y", 200, "text/javascript", 3, false},
      {"harrowlyne://localhost/assets/index-ByLFqDKC.css", 200, "text/css", 2, false},
      {"harrowlyne://localhost/assets/world-5IC1np7S.svg", 200, "image/svg+xml", 5, false},
      {"harrowlyne://localhost/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", 200,
       "application/font-woff", 0, false},
  };
  for (const Row& row : rows) {
    const AssetResponse response = serve_asset(table_, policy, row.url);
    EXPECT_EQ(response.status, row.status) << row.url;
    EXPECT_EQ(response.content_type, row.type) << row.url;
    EXPECT_EQ(response.body, decoded_[row.file]) << row.url;
    // Only answers that carry the page include a security policy.
    if (row.with_policy) {
      EXPECT_EQ(response.security_policy, page_policy) << row.url;
    } else {
      EXPECT_EQ(response.security_policy, std::nullopt) << row.url;
    }
  }
  // With no configured policy, even the page is served without one.
  EXPECT_EQ(serve_asset(table_, std::nullopt, "harrowlyne://localhost/").security_policy,
            std::nullopt);
}

// A stream that fails to decode is treated like a missing key. The script URL then falls back to
// the page and returns 200. Once the page is damaged too, the answer is a 500 in plain text naming
// the requested path without its leading slash.
TEST_F(SixFiles, DamagedStreamsCountAsAbsent) {
  // A damaged script: its path falls back to the page.
  streams_[3] = "not brotli";
  // The entry still views the old stream, so the table has to be rebuilt before serving.
  rebuild();
  AssetResponse response =
      serve_asset(table_, "default-src 'self'", "harrowlyne://localhost/assets/index-DEnnJR3w.js");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, decoded_[4]);
  // A damaged page: nothing to fall back to.
  streams_[4] = "not brotli";
  rebuild();
  response = serve_asset(table_, "default-src 'self'", "harrowlyne://localhost/settings");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(response.body, "asset not found: settings");
}

// The table the build embedded from ui/dist.
TEST(EmbeddedTable, HoldsTheBuiltInterface) {
  // Every embedded entry must decode. Keys must be unique, which holds when the set size equals
  // the entry count. The stored total must be smaller than the decoded total, meaning compression
  // shrank the set as a whole.
  const AssetTable& table = embedded_asset_table();
  std::set<std::string_view> keys;
  std::size_t stored = 0, decoded = 0;
  for (const auto& entry : table.entries()) {
    keys.insert(entry.key);
    auto bytes = table.lookup(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    stored += entry.value.size();
    decoded += bytes->size();
  }
  EXPECT_EQ(keys.size(), table.entries().size());
  EXPECT_LT(stored, decoded);

  const auto page = table.lookup("/index.html");
  ASSERT_TRUE(page);
  const auto hashes = table.policy_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, PolicyHashKind::Script);
  // 53 characters is the 8 of "'sha256-", plus 44 base64 characters for a 32-byte digest (ending
  // in "="), plus the closing quote.
  EXPECT_EQ(hashes[0].source.size(), 53u);
  EXPECT_TRUE(hashes[0].source.starts_with("'sha256-") && hashes[0].source.ends_with("='"));
  // A page without an entry of its own gets the same list.
  EXPECT_EQ(table.policy_hashes("/other"), hashes);

  // The page names a script, a style sheet, and nothing outside the table.
  std::size_t named = 0;
  // Each .js and .css key must appear verbatim in the page, including its leading "/". Exactly two
  // such files are expected, so adding another script or style sheet changes the count.
  for (std::string_view key : keys) {
    if (key == "/index.html") continue;
    if (key.ends_with(".js") || key.ends_with(".css")) {
      EXPECT_NE(page->find(std::string(key)), std::string::npos) << key;
      ++named;
    }
  }
  EXPECT_EQ(named, 2u);
}

}  // namespace
}  // namespace hl
