// The reader's messages and positions: these texts reach users ("Unexpected response from the
// server: missing field `data` at line 1 column 2") and must stay exactly as they are.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "json_test_records.h"

namespace {

using hl::json::JsonError;
using hl::json::testing::Envelope;
using hl::json::testing::Item;
using hl::json::testing::text_error;

// One input text and the exact message with position it must give; an empty error means it must
// read.
struct ReaderCase {
  std::string text;
  std::string error;  // empty: reads
};

// The input is printed on a mismatch because many cases differ from each other by only a byte or
// two.
template <class T>
void expect_cases(const std::vector<ReaderCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<T>(c.text), c.error) << "input: " << c.text;
  }
}

// Lines start at 1. Columns count the bytes consumed on the line, so an error at end of input
// points at the last byte read: "{" gives column 1 and the empty text gives column 0. Traced for
// {"data" 1}: the key ends at byte 7, the space is byte 8, and '1' sits at byte 9, where `:` was
// expected. For [01], '[' is byte 9 and '0' byte 10, so the error lands on the digit after the
// leading zero, at 11.
TEST(JsonReader, SyntaxMessagesAndPositions) {
  expect_cases<Envelope<std::vector<std::uint64_t>>>({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"data\"", "EOF while parsing an object at line 1 column 7"},
      {"{\"data\":", "EOF while parsing a value at line 1 column 8"},
      {"{\"data\":[", "EOF while parsing a list at line 1 column 9"},
      {"{\"data\":[1,", "EOF while parsing a value at line 1 column 11"},
      {"{\"data\":[],", "EOF while parsing a value at line 1 column 11"},
      {"{\"data", "EOF while parsing a string at line 1 column 6"},
      {"{\"data\" 1}", "expected `:` at line 1 column 9"},
      {"{\"data\":[] \"x\":1}", "expected `,` or `}` at line 1 column 12"},
      {"{\"data\":[1 2]}", "expected `,` or `]` at line 1 column 12"},
      {"{\"data\":x}", "expected value at line 1 column 9"},
      {"{\"data\":tru}", "expected ident at line 1 column 12"},
      {"{\"data\":nul", "EOF while parsing a value at line 1 column 11"},
      {"{\"message\":\"\\q\",\"data\":[]}", "invalid escape at line 1 column 14"},
      {"{\"message\":\"\\u12\"}", "invalid escape at line 1 column 17"},
      {"{\"message\":\"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"message\":\"\\ud800x\"}", "unexpected end of hex escape at line 1 column 19"},
      {"{\"message\":\"\\ud800\\u0041\"}",
       "lone leading surrogate in hex escape at line 1 column 24"},
      {"{\"data\":[01]}", "invalid number at line 1 column 11"},
      {"{\"data\":[-]}", "invalid number at line 1 column 11"},
      {"{\"data\":[1.]}", "invalid number at line 1 column 12"},
      {"{\"data\":[1e]}", "invalid number at line 1 column 12"},
      {"{\"data\":[1.", "EOF while parsing a value at line 1 column 11"},
      {"{\"data\":[1e999]}", "number out of range at line 1 column 14"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"message\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      // A raw line break inside a text is reported at the start of the next line.
      {"{\"message\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"data\":[1,]}", "trailing comma at line 1 column 12"},
      {"{\"data\":[],}", "trailing comma at line 1 column 12"},
      {"{\"data\":[]} x", "trailing characters at line 1 column 13"},
      {"{\"data\":[]}{}", "trailing characters at line 1 column 12"},
      {"{\"data\":[]} \n\t\r\n ", ""},
      {"\xEF\xBB\xBF{\"data\":[]}", "expected value at line 1 column 1"},
      {"{\n  \"data\": 5\n}", "invalid type: integer `5`, expected a sequence at line 2 column 11"},
      // Columns count bytes, not characters.
      {"{\"message\":\"\xC3\xA9\",\"data\":5}",
       "invalid type: integer `5`, expected a sequence at line 1 column 24"},
  });
}

// Raw bytes inside strings, keys included, must form valid UTF-8. The column is the bad byte: in
// the first row '"' is byte 12, 'a' 13 and the bad byte 14. After the document has ended, the same
// byte is only reported as trailing characters.
TEST(JsonReader, InvalidUtf8InTextIsAnError) {
  expect_cases<Envelope<std::vector<std::uint64_t>>>({
      {"{\"message\":\"a\xFF\",\"data\":[]}", "invalid unicode code point at line 1 column 14"},
      {"{\"message\":\"\xED\xA0\x80\",\"data\":[]}",
       "invalid unicode code point at line 1 column 13"},
      {"{\"x\":\"\xC3\",\"data\":[]}", "invalid unicode code point at line 1 column 7"},
      {"{\"data\":[]}\xFF", "trailing characters at line 1 column 12"},
      {"{\"m\xC3\xA9ssage\":1,\"data\":[]}", ""},
  });
}

// From these rows, Item reads id (u64), name (string), optional note, tags (u64 list), volume
// (f64) and on (bool), and Envelope reads data, optional message and meta. Either may come as an
// object or as a positional array. A missing field is reported at the record's closing brace: in
// {"data":{}} that brace is byte 10. A duplicate is reported at the closing quote of the repeated
// key, before its value is read: byte 31 in the first duplicate row.
TEST(JsonReader, RecordRules) {
  expect_cases<Envelope<Item>>({
      {"{}", "missing field `data` at line 1 column 2"},
      {"{\"message\":\"x\"\n}", "missing field `data` at line 2 column 1"},
      // The first missing field in declared order.
      {"{\"data\":{}}", "missing field `id` at line 1 column 10"},
      {"{\"data\":{\"name\":\"a\"}}", "missing field `id` at line 1 column 20"},
      {"{\"data\":{\"id\":1}}", "missing field `name` at line 1 column 16"},
      // Keys are matched exactly; unknown keys are skipped wherever they stand.
      {"{\"data\":{\"ID\":\"x\",\"id\":1,\"Name\":[{}],\"name\":\"a\"}}", ""},
      {"{\"links\":{\"next\":[1,{\"a\":null}]},\"data\":{\"id\":1,\"name\":\"a\"},\"z\":true}", ""},
      {"{\"d\\u0061ta\":{\"id\":1,\"name\":\"a\"}}", ""},
      // A known key twice fails even when both values are valid; null counts as present.
      {"{\"data\":{\"id\":1,\"name\":\"a\",\"id\":2}}", "duplicate field `id` at line 1 column 31"},
      {"{\"data\":{\"id\":1,\"name\":\"a\"},\"data\":{\"id\":1,\"name\":\"a\"}}",
       "duplicate field `data` at line 1 column 34"},
      {"{\"message\":null,\"message\" :\"x\",\"data\":{\"id\":1,\"name\":\"a\"}}",
       "duplicate field `message` at line 1 column 26"},
      // Null only where optional.
      {"{\"data\":{\"id\":1,\"name\":null}}",
       "invalid type: null, expected a string at line 1 column 27"},
      {"{\"data\":{\"id\":1,\"name\":\"a\",\"note\":null},\"message\":null,\"meta\":null}", ""},
      {"{\"data\":{\"id\":1,\"name\":\"a\",\"tags\":null}}",
       "invalid type: null, expected a sequence at line 1 column 38"},
      {"{\"data\":null}", "invalid type: null, expected struct Item at line 1 column 12"},
      {"{\"data\":\"a\\\"b\\n\"}",
       "invalid type: string \"a\\\"b\\n\", expected struct Item at line 1 column 16"},
      {"{\"data\":true}", "invalid type: boolean `true`, expected struct Item at line 1 column 12"},
      {"{\"data\":{\"id\":1,\"name\":\"a\"},\"message\":5}",
       "invalid type: integer `5`, expected a string at line 1 column 39"},
      {"{\"data\":{\"id\":1,\"name\":\"a\"},\"message\":[]}",
       "invalid type: sequence, expected a string at line 1 column 38"},
      {"{\"data\":{\"id\":1,\"name\":\"a\"},\"message\":{}}",
       "invalid type: map, expected a string at line 1 column 38"},
      // No conversion between JSON types.
      {"{\"data\":{\"id\":\"1\",\"name\":\"a\"}}",
       "invalid type: string \"1\", expected u64 at line 1 column 17"},
      {"{\"data\":{\"id\":-1,\"name\":\"a\"}}",
       "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {"{\"data\":{\"id\":1.5,\"name\":\"a\"}}",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
      {"{\"data\":{\"id\":1.0,\"name\":\"a\"}}",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 17"},
      {"{\"data\":{\"id\":1e2,\"name\":\"a\"}}",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 17"},
      {"{\"data\":{\"id\":-0,\"name\":\"a\"}}",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 16"},
      {"{\"data\":{\"id\":18446744073709551615,\"name\":\"a\"}}", ""},
      {"{\"data\":{\"id\":18446744073709551616,\"name\":\"a\"}}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 34"},
      {"{\"data\":{\"id\":true,\"name\":\"a\"}}",
       "invalid type: boolean `true`, expected u64 at line 1 column 18"},
      {"{\"data\":{\"id\":1,\"name\":\"a\",\"on\":1}}",
       "invalid type: integer `1`, expected a boolean at line 1 column 33"},
      {"{\"data\":{\"id\":1,\"name\":\"a\",\"volume\":\"0.5\"}}",
       "invalid type: string \"0.5\", expected f64 at line 1 column 41"},
      {"{\"data\":{\"id\":1,\"name\":\"a\",\"volume\":-3}}", ""},
      {"{\"data\":{\"id\":1,\"name\":\"a\",\"tags\":[1,-2]}}",
       "invalid value: integer `-2`, expected u64 at line 1 column 39"},
      // The array form.
      {"[]", "invalid length 0, expected struct Envelope with 3 elements at line 1 column 2"},
      {"[{\"id\":1,\"name\":\"a\"}]", ""},
      {"[[1,\"a\"],null,{\"k\":1}]", ""},
      {"[[1,\"a\"],null,null,1]", "trailing characters at line 1 column 20"},
      {"[[1,\"a\"],null,null,]", "trailing comma at line 1 column 20"},
      {"{\"data\":[]}",
       "invalid length 0, expected struct Item with 6 elements at line 1 column 10"},
      {"{\"data\":[7 ]}",
       "invalid length 1, expected struct Item with 6 elements at line 1 column 12"},
      {"{\"data\":[7,null]}", "invalid type: null, expected a string at line 1 column 15"},
      {"{\"data\":[1,\"a\",null,[],0.5,false]}", ""},
      {"{\"data\":[1,\"a\",null,[],0.5,false,7]}", "trailing characters at line 1 column 34"},
      {"{\"data\":[1,\"a\",null,[],0.5,false,]}", "trailing comma at line 1 column 34"},
      // Malformed values of unknown keys are still errors, with the skipper's own messages.
      {"{\"x\":[1,2,],\"data\":[1,\"a\"]}", "expected value at line 1 column 11"},
      {"{\"x\":{\"a\":1,},\"data\":[1,\"a\"]}", "key must be a string at line 1 column 13"},
      {"{\"x\":{\"a\" 1},\"data\":[1,\"a\"]}", "expected `:` at line 1 column 11"},
      {"{\"x\":[1 2],\"data\":[1,\"a\"]}", "expected `,` or `]` at line 1 column 9"},
      {"{\"x\":{\"a\":1 \"b\":2}}", "expected `,` or `}` at line 1 column 13"},
      {"{\"x\":01,\"data\":[1,\"a\"]}", "invalid number at line 1 column 7"},
      {"{\"x\":-,\"data\":[1,\"a\"]}", "invalid number at line 1 column 7"},
      {"{\"x\":\"\\x\",\"data\":[1,\"a\"]}", "invalid escape at line 1 column 8"},
      {"{\"x\":\"a\tb\",\"data\":[1,\"a\"]}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"x\":\"\\u00g0\",\"data\":[1,\"a\"]}", "invalid escape at line 1 column 11"},
      {"{\"x\":[{\"a\":[", "EOF while parsing a list at line 1 column 12"},
      {"{\"x\":[{\"a\":1", "EOF while parsing an object at line 1 column 12"},
      {"{\"x\":nulL}", "expected ident at line 1 column 9"},
      // A skipped value is only checked for form: numbers of any size, lone surrogates.
      {"{\"x\":[1e999999,-0.5E-7,123456789012345678901234567890],\"data\":[1,\"a\"]}", ""},
      {"{\"x\":\"\\udc00\",\"data\":[1,\"a\"]}", ""},
  });
}

// The first parse shows the defaults when keys are absent: note empty, tags empty, volume 0.7, on
// true.
TEST(JsonReader, MissingKeysTakeTheirDefaults) {
  Envelope<Item> envelope;
  JsonError error;
  ASSERT_TRUE(hl::json::parse_into("{\"data\":{\"name\":\"n\",\"id\":3}}", envelope, error))
      << error.to_string();
  EXPECT_EQ(envelope.data, (Item{3, "n", std::nullopt, {}, 0.7, true}));
  EXPECT_FALSE(envelope.message.has_value());
  EXPECT_FALSE(envelope.meta.has_value());

  // The positional form fills the prefix it is given, [4,"m","x",[5],1], and defaults the rest, so
  // on stays true and the integer 1 becomes volume 1.0. The envelope is reused, so each parse must
  // overwrite the earlier values.
  ASSERT_TRUE(hl::json::parse_into("[[4,\"m\",\"x\",[5],1]]", envelope, error));
  EXPECT_EQ(envelope.data, (Item{4, "m", "x", {5}, 1.0, true}));

  ASSERT_TRUE(hl::json::parse_into(
      "{\"data\":{\"id\":1,\"name\":\"\\u00e9\\ud83d\\ude00\\/\"},\"message\":\"m\","
      "\"meta\":{\"b\":[1,-2,2.5,null,true],\"a\":{}}}",
      envelope, error));
  // Escapes are decoded to UTF-8: the surrogate pair becomes one four-byte sequence and \/ becomes
  // '/'.
  EXPECT_EQ(envelope.data.name, "\xC3\xA9\xF0\x9F\x98\x80/");
  EXPECT_EQ(envelope.message, "m");
  ASSERT_TRUE(envelope.meta.has_value());
  EXPECT_EQ(*envelope.meta, nlohmann::json::parse(R"({"a":{},"b":[1,-2,2.5,null,true]})"));
  // meta keeps the number kinds: 1 is stored unsigned, -2 signed.
  EXPECT_TRUE((*envelope.meta)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*envelope.meta)["b"][1].is_number_integer());
}

// One bad element fails the whole list, and array-form and object-form elements may be mixed.
// Column 45 is the closing brace of {"id":3}, where its missing name is noticed.
TEST(JsonReader, ListPayloadFailsWhole) {
  expect_cases<Envelope<std::vector<Item>>>({
      {"{\"data\":[]}", ""},
      {"{\"data\":null}", "invalid type: null, expected a sequence at line 1 column 12"},
      {"{\"data\":{}}", "invalid type: map, expected a sequence at line 1 column 8"},
      {"{\"data\":[[1,\"a\"],{\"id\":2,\"name\":\"b\"},{\"id\":3}]}",
       "missing field `name` at line 1 column 45"},
  });
}

// The depth limit: the outermost value is level 1; level 128 fails at its opening bracket.
TEST(JsonReader, DepthLimit) {
  // Traced: {"meta": is 8 bytes, so the brackets of nested(127) sit at columns 9 to 135. The outer
  // object is level 1, so the last bracket is level 128 and fails at 135. nested(126) tops out at
  // 127.
  const auto nested = [](int levels) {
    return "{\"meta\":" + std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + ",\"data\":[]}";
  };
  EXPECT_EQ(text_error<Envelope<std::vector<std::uint64_t>>>(nested(126)), "");
  EXPECT_EQ(text_error<Envelope<std::vector<std::uint64_t>>>(nested(127)),
            "recursion limit exceeded at line 1 column 135");

  // Records count too: a list of lists nested 128 deep, outermost first.
  std::string deep_list = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(text_error<std::vector<std::vector<std::vector<std::uint64_t>>>>("[[[]]]"), "");
  // The 128th '[' is at column 128. substr(1, 254) drops one bracket of each kind, leaving 127
  // levels, which read.
  EXPECT_EQ(text_error<nlohmann::json>(deep_list), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(text_error<nlohmann::json>(deep_list.substr(1, 254)), "");
}

// Unknown values are skipped without the limit and without recursion.
TEST(JsonReader, DeepUnknownValueIsSkipped) {
  // Openings alternate "[" and {"k": (1 and 5 bytes), and closings mirror them in reverse, so the
  // text is well formed 100000 levels deep.
  constexpr std::size_t kDepth = 100'000;
  std::string text = "{\"x\":";
  for (std::size_t i = 0; i < kDepth; ++i)
    text += i % 2 ? "{\"k\":" : "[";
  text += "1";
  for (std::size_t i = kDepth; i-- > 0;)
    text += i % 2 ? "}" : "]";
  text += ",\"data\":[1,\"a\"]}";
  EXPECT_EQ(text_error<Envelope<Item>>(text), "");

  // The same value cut short still fails cleanly.
  const std::string cut = text.substr(0, 5 + kDepth * 3);
  EXPECT_NE(text_error<Envelope<Item>>(cut), "");
}

// parse wraps the reader's message and position into a Decode error whose text carries no prefix.
// Spaces around a top-level value are allowed.
TEST(JsonReader, DecodeErrorBecomesDecodeAppError) {
  auto result = hl::json::parse<Envelope<Item>>("{}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), hl::ErrorKind::Decode);
  EXPECT_EQ(result.error().text(), "missing field `data` at line 1 column 2");

  auto ok = hl::json::parse<std::vector<std::uint64_t>>(" [1, 2] ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::uint64_t>{1, 2}));
}

// Out-of-range literals that still parse as integers give "invalid value". Below the i64 minimum
// the literal becomes a double and gives "invalid type". A double that underflows reads (-1e-400),
// while overflow fails at the last byte: column 400 for 400 nines. A long fraction with a positive
// exponent still reads because its value is finite.
TEST(JsonReader, IntegerRanges) {
  EXPECT_EQ(text_error<std::uint8_t>("255"), "");
  EXPECT_EQ(text_error<std::uint8_t>("256"),
            "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(text_error<std::uint16_t>("-1"),
            "invalid value: integer `-1`, expected u16 at line 1 column 2");
  EXPECT_EQ(text_error<std::int64_t>("-9223372036854775808"), "");
  EXPECT_EQ(text_error<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(
      text_error<std::int64_t>("-9223372036854775809"),
      "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20");
  EXPECT_EQ(text_error<double>("-1e-400"), "");
  EXPECT_EQ(text_error<double>("1e309"), "number out of range at line 1 column 5");
  EXPECT_EQ(text_error<double>(std::string(400, '9')), "number out of range at line 1 column 400");
  EXPECT_EQ(text_error<double>("0." + std::string(400, '0') + "1e5"), "");
}

// Truncations and byte mutations of a valid document: the reader must answer every one without
// crashing or reading out of bounds (the sanitizer build checks the latter).
TEST(JsonReader, SurvivesTruncationAndMutation) {
  const std::string document =
      "{\"links\":{\"next\":[1,-2.5e-3,{\"a\":null,\"b\":\"\\ud83d\\ude00\"}]},"
      "\"data\":[{\"id\":18446744073709551615,\"name\":\"\\\"\\u00e9\xC3\xA9\",\"note\":null,"
      "\"tags\":[1,2,3],\"volume\":0.25,\"on\":false},[2,\"b\",\"n\",[],1e3,true]],"
      "\"message\":\"ok\",\"meta\":{\"page\":[1,{\"x\":[true,false]}]}}";
  ASSERT_EQ(text_error<Envelope<std::vector<Item>>>(document), "");

  // Each proper prefix, the empty one included, must fail; only the whole text reads.
  for (std::size_t cut = 0; cut < document.size(); ++cut) {
    EXPECT_NE(text_error<Envelope<std::vector<Item>>>(document.substr(0, cut)), "") << cut;
  }
  static constexpr char kBytes[] = {'\0', '"',    '\\',   '{',    '}',    '[',    ']',    ',',
                                    ':',  '-',    '.',    'e',    '0',    '9',    'n',    ' ',
                                    '\n', '\x7f', '\x80', '\xC3', '\xED', '\xF4', '\xFF', 'u'};
  // A fixed seed makes the 20000 mutated texts the same on each run. The shift drops the low 8
  // bits of each step.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text = document;
    const int edits = 1 + static_cast<int>(next() % 3);
    // The non-empty check guards the modulo by text.size() after earlier erases.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = next() % text.size();
      const char byte = kBytes[next() % sizeof kBytes];
      switch (next() % 3) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        default:
          // Erase takes 1 to 4 bytes; std::string::erase stops at the end when fewer remain.
          text.erase(at, 1 + next() % 4);
      }
    }
    Envelope<std::vector<Item>> envelope;
    JsonError error;
    if (!hl::json::parse_into(text, envelope, error)) {
      EXPECT_FALSE(error.message.empty());
      EXPECT_TRUE(error.has_position());
      EXPECT_LE(error.line, 4u);
    }
    // The same text also goes through the generic tree reader, whose result is ignored; it only
    // has to return without crashing.
    nlohmann::json tree;
    (void)hl::json::parse_into(text, tree, error);
  }
}

TEST(JsonReaderMessages, DescribedStringsEscapeControlAndInvisibleCharacters) {
  // C1 controls and format characters are escaped as scalar values; ill-formed bytes become one
  // U+FFFD each.
  EXPECT_EQ(hl::json::describe_string(
                std::string("a\x01\n\"\\\0\xC2\x85\xE2\x80\x8B\xC3\xA9\xE2\x82", 15)),
            "string \"a\\u{1}\\n\\\"\\\\\\0\\u{85}\\u{200b}\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
