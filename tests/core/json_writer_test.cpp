// Writer goldens: declared key order, absent optionals as null, floats, escapes, pretty layout.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "json_test_records.h"

namespace {

using hl::json::testing::Envelope;
using hl::json::testing::Item;

TEST(JsonWriter, CompactRecordInDeclaredOrder) {
  const Item item{7, "n", std::nullopt, {1, 2}, 1.0, true};
  EXPECT_EQ(hl::json::to_string(item),
            R"({"id":7,"name":"n","note":null,"tags":[1,2],"volume":1.0,"on":true})");
  EXPECT_EQ(hl::json::to_string(Item{0, "", "x", {}, 0.7, false}),
            R"({"id":0,"name":"","note":"x","tags":[],"volume":0.7,"on":false})");
  EXPECT_EQ(hl::json::to_string(std::vector<Item>{}), "[]");
  EXPECT_EQ(hl::json::to_string(std::optional<Item>{}), "null");
}

TEST(JsonWriter, PrettyLayout) {
  Envelope<std::vector<Item>> envelope;
  envelope.data = {Item{1, "a", std::nullopt, {}, 0.5, true},
                   Item{2, "b", "c", {3, 4}, -2.0, false}};
  envelope.meta = nlohmann::json::parse(R"({"z":{},"a":[[],{"k":null}]})");
  // The absent message is written as null. meta's keys come out a before z, the order the nlohmann
  // object holds, and empty containers stay on one line.
  EXPECT_EQ(hl::json::to_pretty_string(envelope),
            "{\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"id\": 1,\n"
            "      \"name\": \"a\",\n"
            "      \"note\": null,\n"
            "      \"tags\": [],\n"
            "      \"volume\": 0.5,\n"
            "      \"on\": true\n"
            "    },\n"
            "    {\n"
            "      \"id\": 2,\n"
            "      \"name\": \"b\",\n"
            "      \"note\": \"c\",\n"
            "      \"tags\": [\n"
            "        3,\n"
            "        4\n"
            "      ],\n"
            "      \"volume\": -2.0,\n"
            "      \"on\": false\n"
            "    }\n"
            "  ],\n"
            "  \"message\": null,\n"
            "  \"meta\": {\n"
            "    \"a\": [\n"
            "      [],\n"
            "      {\n"
            "        \"k\": null\n"
            "      }\n"
            "    ],\n"
            "    \"z\": {}\n"
            "  }\n"
            "}");
}

// The pretty layout is the one nlohmann's dump(2) produces (without floats, which differ), nested
// deeper than the writer's ready-made indents too.
TEST(JsonWriter, PrettyMatchesTwoSpaceDump) {
  // Forty levels of an object holding an array make 80 nested containers, so the innermost 2 sits
  // under 160 spaces of indent.
  std::string deep;
  for (int level = 0; level < 40; ++level)
    deep += R"({"k":[1,)";
  deep += "2";
  for (int level = 0; level < 40; ++level)
    deep += "]}";
  for (const std::string text :
       {R"({})", R"([])", R"({"a":[1,[],{}],"b":{"c":"d\u0001"}})",
        R"([[[]],{"x":[true,false,null,-3]}])", R"("é/\\")", deep.c_str()}) {
    const auto value = nlohmann::json::parse(text);
    EXPECT_EQ(hl::json::to_pretty_string(value), value.dump(2)) << text;
    EXPECT_EQ(hl::json::to_string(value), value.dump()) << text;
  }
}

TEST(JsonWriter, FloatsShortestWithFraction) {
  struct Case {
    double value;
    const char* text;
  };
  // Doubles are written with the fewest digits that read back to the same value, adding .0 when no
  // fraction or exponent shows. Plain decimals run from 0.00001 up to 1e15. Outside that range, an
  // exponent without a plus sign or leading zeros is used.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.7, "0.7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hl::json::to_string(c.value), c.text) << c.value;
    // Non-finite values are written as null, which cannot read back as that double, so only finite
    // values are round-tripped.
    if (std::isfinite(c.value)) {
      auto back = hl::json::parse<double>(c.text);
      ASSERT_TRUE(back.ok()) << c.text;
      EXPECT_EQ(*back, c.value) << c.text;
    }
  }
}

TEST(JsonWriter, Escapes) {
  const std::string text =
      std::string("q\"b\\s/d\x7f") + '\0' + "\x01\x1f\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(hl::json::to_string(text),
            "\"q\\\"b\\\\s/d\x7f\\u0000\\u0001\\u001f\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\"");
  // Escaped keys too.
  hl::json::Writer writer;
  // Keys go through the same escaping as string values.
  writer.begin_object();
  writer.key("a\"\n");
  writer.u64_value(1);
  writer.end_object();
  EXPECT_EQ(writer.text(), "{\"a\\\"\\n\":1}");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string output;
  };
  // A truncated sequence such as F0 90 80 before A becomes one U+FFFD. E0 80, the surrogate ED A0
  // 80, the overlong C0 AF and F4 90 80 80 give one per byte. Literals are split where the next
  // letter would extend the hex escape.
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},
      {"\xE0\x80", fffd + fffd},
      {"\xF0\x90\x80"
       "A",
       fffd + "A"},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xC0\xAF", fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
  };
  for (const auto& c : cases) {
    const std::string written = hl::json::to_string(c.input);
    EXPECT_EQ(written, "\"" + c.output + "\"");
    // Whatever went in, what comes out reads back.
    std::string back;
    hl::json::JsonError error;
    EXPECT_TRUE(hl::json::parse_into(written, back, error)) << error.to_string();
  }
}

TEST(JsonWriter, RoundTrip) {
  Envelope<std::vector<Item>> envelope;
  // The largest u64, a name with a quote, a two-byte letter and a newline, and 0.1 must all
  // survive both the compact and the pretty text.
  envelope.data = {Item{18446744073709551615u, "\"\xC3\xA9\n", "x", {0, 1}, 0.1, false}};
  envelope.message = "m";
  envelope.meta = nlohmann::json::parse(R"({"a":[1.5,-1,"s",{"b":null}]})");
  for (const auto& text : {hl::json::to_string(envelope), hl::json::to_pretty_string(envelope)}) {
    auto back = hl::json::parse<Envelope<std::vector<Item>>>(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back->data, envelope.data);
    EXPECT_EQ(back->message, envelope.message);
    EXPECT_EQ(back->meta, envelope.meta);
  }
}

}  // namespace
