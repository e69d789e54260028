// Schema tables: defaults of missing keys in both forms, custom codecs, maps, and the cursor over
// an already parsed value tree (command arguments).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "json_test_records.h"

namespace {

// The in-class values are what a fresh Settings holds. Reading fills a missing key from the schema
// instead, which keeps 0.7 and 127 here but gives base_url the empty text.
struct Settings {
  bool auto_connect = false;
  double volume = 0.7;
  std::string base_url = "https://default.example/api/v1";
  std::optional<std::string> schedule_time;
  // This field is read as a u8, so 256 in the text is rejected rather than stored.
  std::uint8_t schedule_days = 127;
  std::vector<std::uint64_t> favorite_servers;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Its third field may be left out of an object, but it must appear, possibly as null, in the array
// form.
struct Token {
  std::string token;
  std::string token_type;
  std::optional<std::string> expires_at;
};

enum class Kind { Info, Error };

// A text naming one of a fixed set, reported like an unknown enum variant.
struct KindCodec {
  // Reads a text and maps it to a Kind. Any other text fails through fail_here, which takes the
  // current place: for {"kind":"warn"} that is column 14, the closing quote of the text.
  template <class Src>
  static bool read(Src& src, Kind& out) {
    std::string text;
    if (!src.read_string(text)) return false;
    if (text == "info") {
      out = Kind::Info;
    } else if (text == "error") {
      out = Kind::Error;
    } else {
      return src.fail_here("unknown variant `" + text + "`, expected `info` or `error`");
    }
    return true;
  }
  static void write(hl::json::Writer& writer, Kind kind) {
    writer.string_value(kind == Kind::Info ? "info" : "error");
  }
};

// A check made after the value was read: the error has no place of its own, so the enclosing
// record gives it the place where reading stopped.
struct EvenCodec {
  // Reads through the plain u64 codec first, so a non-number keeps that codec's message, then
  // rejects odd values with fail, which carries no place. The record fills the place in where it
  // stopped: column 25, the closing brace, for {"kind":"info","even":3 }, but column 24 when a
  // comma and another member follow.
  template <class Src>
  static bool read(Src& src, std::uint64_t& out) {
    if (!hl::json::Codec<std::uint64_t>::read(src, out)) return false;
    if (out % 2 != 0) return src.fail("odd number");
    return true;
  }
  static void write(hl::json::Writer& writer, std::uint64_t value) { writer.u64_value(value); }
};

struct Note {
  Kind kind = Kind::Info;
  std::uint64_t even = 0;
};

// Both counters may be missing, so {"tx_bytes":9} reads as rx 0 and tx 9, and the array [2,3]
// fills them in declared order.
struct Totals {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  friend bool operator==(const Totals&, const Totals&) = default;
};

struct Usage {
  std::map<std::string, Totals> daily;
};

}  // namespace

// The field order here is also the element order of the array form: [true, 1, "u"] fills
// auto_connect, volume and base_url, and the rest take their defaults. The name is the text used
// in type errors.
template <>
struct hl::json::Schema<Settings> {
  static constexpr std::string_view name = "struct Settings";
  static constexpr auto fields =
      std::make_tuple(hl::json::defaulted("auto_connect", &Settings::auto_connect),
                      hl::json::defaulted("volume", &Settings::volume),
                      // A record read without the key gets the empty text, unlike a fresh record.
                      hl::json::with_default("base_url", &Settings::base_url, ""),
                      hl::json::optional("schedule_time", &Settings::schedule_time),
                      hl::json::defaulted("schedule_days", &Settings::schedule_days),
                      hl::json::defaulted("favorite_servers", &Settings::favorite_servers));
};

template <>
struct hl::json::Schema<Token> {
  static constexpr std::string_view name = "struct Token";
  static constexpr auto fields =
      std::make_tuple(hl::json::required("token", &Token::token),
                      hl::json::required("token_type", &Token::token_type),
                      hl::json::optional("expires_at", &Token::expires_at).array_required());
};

// with_codec routes the field through the given codec for text input, tree input and output alike.
template <>
struct hl::json::Schema<Note> {
  static constexpr std::string_view name = "struct Note";
  static constexpr auto fields =
      std::make_tuple(hl::json::required("kind", &Note::kind).with_codec<KindCodec>(),
                      hl::json::defaulted("even", &Note::even).with_codec<EvenCodec>());
};

template <>
struct hl::json::Schema<Totals> {
  static constexpr std::string_view name = "struct Totals";
  static constexpr auto fields =
      std::make_tuple(hl::json::defaulted("rx_bytes", &Totals::rx_bytes),
                      hl::json::defaulted("tx_bytes", &Totals::tx_bytes));
};

template <>
struct hl::json::Schema<Usage> {
  static constexpr std::string_view name = "struct Usage";
  static constexpr auto fields = std::make_tuple(hl::json::defaulted("daily", &Usage::daily));
};

namespace {

using hl::json::JsonError;
using hl::json::testing::Envelope;
using hl::json::testing::Item;
using hl::json::testing::text_error;

// Reads the text through a parsed nlohmann tree instead of the text reader, returning the message
// or "" on success. Tree errors must carry no position. The text must be valid JSON, since
// nlohmann::json::parse throws otherwise.
template <class T>
std::string tree_error(const std::string& text) {
  T value{};
  JsonError error;
  if (hl::json::from_value_into(nlohmann::json::parse(text), value, error)) return "";
  EXPECT_FALSE(error.has_position());
  return error.to_string();
}

TEST(JsonSchema, EveryFieldDefaultedMeansEmptyFormsRead) {
  const Settings defaults_of_missing_keys{false, 0.7, "", std::nullopt, 127, {}};
  // An empty object and an empty array, with or without inner spaces, read the same, because every
  // field of Settings may be missing.
  for (const char* text : {"{}", "[]", " [ ] "}) {
    auto settings = hl::json::parse<Settings>(text);
    ASSERT_TRUE(settings.ok()) << text;
    EXPECT_EQ(*settings, defaults_of_missing_keys) << text;
    auto from_tree = hl::json::from_value<Settings>(nlohmann::json::parse(text));
    ASSERT_TRUE(from_tree.ok()) << text;
    EXPECT_EQ(*from_tree, defaults_of_missing_keys) << text;
  }
  // The second element lands on volume, a double, so the bool is rejected there.
  auto short_array = hl::json::parse<Settings>("[true, false]");
  ASSERT_FALSE(short_array.ok());  // false is no number
  auto three = hl::json::parse<Settings>("[true, 1, \"u\"]");
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(*three, (Settings{true, 1.0, "u", std::nullopt, 127, {}}));

  // Too long: the text reader stops at the extra element, the tree cursor counts them.
  EXPECT_EQ(text_error<Settings>("[true,1,\"u\",null,3,[],9]"),
            "trailing characters at line 1 column 23");
  // The tree form sees the whole array and reports its length, 8, while the text reader stops at
  // column 23, on the seventh element.
  EXPECT_EQ(tree_error<Settings>("[true,1,\"u\",null,3,[],9,9]"),
            "invalid length 8, expected fewer elements in array");
  // Here the column lands on the last character of the offending token: 20 is the 6 of 256, and
  // below, 20 is the final l of null.
  EXPECT_EQ(text_error<Settings>("{\"schedule_days\":256}"),
            "invalid value: integer `256`, expected u8 at line 1 column 20");
  EXPECT_EQ(text_error<Settings>("{\"auto_connect\":null}"),
            "invalid type: null, expected a boolean at line 1 column 20");
  EXPECT_EQ(text_error<Settings>("5"),
            "invalid type: integer `5`, expected struct Settings at line 1 column 1");
}

// Token's array form needs all three elements, while its object form may drop expires_at.
TEST(JsonSchema, OptionalRequiredOnlyInArrayForm) {
  EXPECT_EQ(text_error<Token>("{\"token\":\"t\",\"token_type\":\"b\"}"), "");
  EXPECT_EQ(text_error<Token>("[\"t\",\"b\",null]"), "");
  // Column 9 is the closing bracket, where the short array ended.
  EXPECT_EQ(text_error<Token>("[\"t\",\"b\"]"),
            "invalid length 2, expected struct Token with 3 elements at line 1 column 9");
  EXPECT_EQ(tree_error<Token>("[\"t\",\"b\"]"),
            "invalid length 2, expected struct Token with 3 elements");
}

TEST(JsonSchema, CustomCodecs) {
  Note note;
  JsonError error;
  ASSERT_TRUE(hl::json::parse_into("{\"kind\":\"error\",\"even\":4}", note, error));
  EXPECT_EQ(note.kind, Kind::Error);
  EXPECT_EQ(note.even, 4u);
  // Writing goes through the same codecs, so the Kind comes out as its text and the output equals
  // the input.
  EXPECT_EQ(hl::json::to_string(note), "{\"kind\":\"error\",\"even\":4}");

  EXPECT_EQ(text_error<Note>("{\"kind\":\"warn\"}"),
            "unknown variant `warn`, expected `info` or `error` at line 1 column 14");
  // An error without a place of its own lands where the record stops reading.
  EXPECT_EQ(text_error<Note>("{\"kind\":\"info\",\"even\":3 }"), "odd number at line 1 column 25");
  EXPECT_EQ(text_error<Note>("{\"kind\":\"info\",\"even\":3 ,\"x\":1}"),
            "odd number at line 1 column 24");
  EXPECT_EQ(text_error<Note>("[\"info\",3]"), "odd number at line 1 column 10");
  // From a tree, the same check yields the bare message.
  EXPECT_EQ(tree_error<Note>("{\"kind\":\"info\",\"even\":3}"), "odd number");
}

TEST(JsonSchema, TextKeyedMaps) {
  Usage usage;
  JsonError error;
  // The key 2024-01-02 appears twice. The later object replaces the earlier one whole, so its
  // rx_bytes of 1 is lost and the entry reads 0 and 9. A value may also use a record's array form,
  // as [2,3] does.
  ASSERT_TRUE(
      hl::json::parse_into("{\"daily\":{\"2024-01-02\":{\"rx_bytes\":1},\"2024-01-01\":[2,3],"
                           "\"2024-01-02\":{\"tx_bytes\":9}}}",
                           usage, error))
      << error.to_string();
  EXPECT_EQ(usage.daily,
            (std::map<std::string, Totals>{{"2024-01-01", {2, 3}}, {"2024-01-02", {0, 9}}}));
  // Keys come out in the map's sorted order, with each Totals in object form showing both
  // counters, zeros included.
  EXPECT_EQ(hl::json::to_string(usage),
            "{\"daily\":{\"2024-01-01\":{\"rx_bytes\":2,\"tx_bytes\":3},"
            "\"2024-01-02\":{\"rx_bytes\":0,\"tx_bytes\":9}}}");
  // Column 9 is the colon before the unread bracket. The scalar errors below instead land on the
  // scalar's last character: 18 for the l of null and 28 for the 1 of -1.
  EXPECT_EQ(text_error<Usage>("{\"daily\":[]}"),
            "invalid type: sequence, expected a map at line 1 column 9");
  EXPECT_EQ(text_error<Usage>("{\"daily\":{\"d\":null}}"),
            "invalid type: null, expected struct Totals at line 1 column 18");
  EXPECT_EQ(text_error<Usage>("{\"daily\":{\"d\":{\"rx_bytes\":-1}}}"),
            "invalid value: integer `-1`, expected u64 at line 1 column 28");
}

// Command arguments arrive as a parsed tree: same rules, no positions, members in key order.
TEST(JsonCursor, MessagesWithoutPositions) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Unknown keys are skipped, including ID, which differs from id only in case. Two elements
  // suffice in the array form since later fields may be missing. An integral float such as 2.0 is
  // still refused for a u64. The empty array's message takes Item's array_length_text.
  const std::vector<Case> cases = {
      {R"({"id":1,"name":"a"})", ""},
      {R"({"id":1,"name":"a","ID":"x","extra":[1,{}]})", ""},
      {"null", "invalid type: null, expected struct Item"},
      {R"("x")", "invalid type: string \"x\", expected struct Item"},
      {"[]", "invalid length 0, expected struct Item with 6 elements"},
      {R"([1,"a"])", ""},
      {R"([1,"a",null,[],1,true,7])", "invalid length 7, expected fewer elements in array"},
      {R"({"id":1})", "missing field `name`"},
      {R"({"id":-1,"name":"a"})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5,"name":"a"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":2.0,"name":"a"})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"id":"1","name":"a"})", "invalid type: string \"1\", expected u64"},
      {R"({"id":1,"name":"a","on":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"id":1,"name":"a","note":null,"volume":2})", ""},
      {R"({"id":1,"name":"a","tags":[1,2,"x"]})", "invalid type: string \"x\", expected u64"},
      {R"({"id":1,"name":"a","tags":{}})", "invalid type: map, expected a sequence"},
      // Members are visited in key order, whatever order the text had.
      {R"({"name":5,"id":"x"})", "invalid type: string \"x\", expected u64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tree_error<Item>(c.json), c.error) << c.json;

  // Numbers built in code are signed in the tree; non-negative ones still read as unsigned.
  const nlohmann::json built = {{"id", 5}, {"name", "n"}, {"volume", 1}};
  auto item = hl::json::from_value<Item>(built);
  ASSERT_TRUE(item.ok());
  // The integer 1 reads into volume as 1.0, and the missing on takes its schema default true
  // rather than the in-class false.
  EXPECT_EQ(*item, (Item{5, "n", std::nullopt, {}, 1.0, true}));

  // data holds one Item in array form, and meta keeps the nested tree as given.
  auto envelope = hl::json::from_value<Envelope<std::vector<Item>>>(
      nlohmann::json::parse(R"({"data":[[1,"a"]],"meta":{"k":[1,2]}})"));
  ASSERT_TRUE(envelope.ok());
  EXPECT_EQ(envelope->data.size(), 1u);
  EXPECT_EQ(envelope->meta, nlohmann::json::parse(R"({"k":[1,2]})"));

  // Both id and name are missing, but only id is named.
  auto failed = hl::json::from_value<Item>(nlohmann::json::object());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), hl::ErrorKind::Decode);
  EXPECT_EQ(failed.error().text(), "missing field `id`");
}

}  // namespace
