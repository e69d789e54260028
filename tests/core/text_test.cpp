/*
 * Tests the text helpers from core/text.h against tables of cases. Each test builds an array of
 * rows pairing an input with its expected result, then checks every row with EXPECT_EQ and streams
 * the row's input or name, so a failure names the case that broke. The tables cover trimming, full
 * upper-casing, lossy UTF-8 decoding and validation, UTF-16 conversion, white-space measuring,
 * single-scalar decoding and encoding, counting and cutting by scalar, ASCII case, debug escapes,
 * decimal parsing and line splitting. The tests share no state and can run in any order.
 */
#include "core/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace hl {
namespace {

// Both fields view string literals, which have static storage, so the rows stay valid for the
// whole test.
struct TrimRow {
  std::string_view input;
  std::string_view expected;
};

TEST(TrimUnicode, StripsWhiteSpaceAtBothEndsOnly) {
  // Only the outermost run of White_Space is removed; inner spaces, including the wide inner ones,
  // must survive, and characters outside White_Space count as text.
  const TrimRow rows[] = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      // U+0085, U+00A0, U+1680 before; U+2000, U+200A, U+2028, U+2029 after.
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", "x"},
      // U+202F, U+205F and U+3000 (ideographic space) around text with an inner U+3000.
      {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"
       "a\xE3\x80\x80"
       "b\xE3\x80\x80",
       "a\xE3\x80\x80"
       "b"},
      // Not White_Space: U+200B zero width space, U+FEFF byte-order mark, U+180E.
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      {"\xE1\xA0\x8E", "\xE1\xA0\x8E"},
      // A multi-byte letter at the edges is kept whole.
      {" \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& row : rows) {
    // The input is streamed so a failing row can be told apart, since several rows print as
    // visible spaces.
    EXPECT_EQ(trim_unicode(row.input), row.expected) << "input: " << row.input;
  }
}

struct UpperRow {
  std::string_view input;
  std::string_view expected;
};

// Full mapping can lengthen the text, so an expected string may hold more scalars than its input;
// lower-case letters next to an invalid byte are still upper-cased.
TEST(ToUpperFull, AppliesFullMappingIncludingOneToMany) {
  const UpperRow rows[] = {
      {"", ""},
      {"abc xyz 019 {}", "ABC XYZ 019 {}"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},                               // ß -> SS
      {"\xC5\x89", "\xCA\xBCN"},                 // ŉ -> ʼN
      {"\xEF\xAC\x81", "FI"},                    // ﬁ ligature -> FI
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},  // ΐ -> three code points
      {"\xC3\xA9\xC3\xBF", "\xC3\x89\xC5\xB8"},  // é -> É, ÿ -> Ÿ
      {"\xC4\xB1i", "II"},                       // dotless ı -> I, no Turkish rule
      {"\xC4\xB0", "\xC4\xB0"},                  // İ is already upper-case
      {"\xC4\x80\xC4\x81\xC4\xAF\xC4\xB0", "\xC4\x80\xC4\x80\xC4\xAE\xC4\xB0"},  // ĀāįĮ run edges
      {"\xC6\x92", "\xC6\x91"},                                                  // ƒ -> Ƒ
      {"\xD0\xB6\xD1\x91", "\xD0\x96\xD0\x81"},                          // Cyrillic жё -> ЖЁ
      {"\xCF\x82\xCF\x83", "\xCE\xA3\xCE\xA3"},                          // final and medial sigma
      {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},                              // ᾳ -> ΑΙ
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                          // Deseret, outside the BMP
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},  // no case
      {"a\xFF"
       "b",
       "A\xFF"
       "B"},  // invalid bytes pass through
  };
  for (const auto& row : rows) {
    EXPECT_EQ(to_upper_full(row.input), row.expected) << "input: " << row.input;
  }
}

// expected is a std::string rather than a view because rows build it at run time by concatenating
// r, and a view of that temporary would dangle.
struct LossyRow {
  std::string_view name;
  std::string_view input;
  std::string expected;
};

// Kept as a view and copied into a std::string r in the tests, because + between two string views
// does not compile while std::string + literal does.
constexpr std::string_view kR = "\xEF\xBF\xBD";  // U+FFFD

// Each ill-formed maximal subpart costs exactly one replacement. A truncated but valid prefix
// collapses into one, as in "truncated at end" giving ab plus one r. Where no valid sequence can
// go on from a byte, such as the overlong, surrogate and above-range rows, every byte becomes its
// own r.
TEST(DecodeUtf8Lossy, EachMaximalSubpartBecomesOneReplacement) {
  const std::string r(kR);
  const LossyRow rows[] = {
      {"valid text is unchanged", "h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
      {"truncated four-byte then ASCII",
       "\xF0\x9F\x98"
       "A",
       r + "A"},
      {"truncated at end", "ab\xE2\x82", "ab" + r},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lead bytes F5..FF", "\xF5\xFF", r + r},
      {"lone continuation bytes",
       "\x80\xBF"
       "x",
       r + r + "x"},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"valid prefix then a new lead", "\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"F0 then a too-low second byte", "\xF0\x80\x80\x80", r + r + r + r},
      {"largest scalar value is valid", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"last non-surrogate before D800", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"mixed",
       "a\xC3"
       "b\xE1\x80"
       "c\xF1\x80\x80"
       "d",
       "a" + r + "b" + r + "c" + r + "d"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(decode_utf8_lossy(row.input), row.expected) << row.name;
    // Validity is checked as exactly the rows where lossy decoding changes nothing, which ties
    // is_valid_utf8 to decode_utf8_lossy.
    EXPECT_EQ(is_valid_utf8(row.input), row.input == row.expected) << row.name;
  }
}

TEST(DecodeUtf8Lossy, EmbeddedNulIsValid) {
  // The length argument is needed: built from the bare literal, the string would stop at the NUL
  // and hold only "a".
  const std::string with_nul("a\0b", 3);
  EXPECT_TRUE(is_valid_utf8(with_nul));
  EXPECT_EQ(decode_utf8_lossy(with_nul), with_nul);
}

TEST(Utf16Conversion, SurrogatePairsRoundTripAndBrokenUnitsBecomeReplacements) {
  const std::string r(kR);
  struct Row {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  // These rows are checked in both directions; the broken rows below run only from UTF-16, since
  // their replacements cannot map back to the broken units.
  const Row round_trips[] = {
      {"ASCII", u"Harrowlyne", "Harrowlyne"},
      {"two- and three-byte", u"Zo\u00eb \u20ac", "Zo\xC3\xAB \xE2\x82\xAC"},
      {"a pair for U+1F600", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& row : round_trips) {
    EXPECT_EQ(utf16_to_utf8_lossy(row.utf16), row.utf8) << row.name;
    EXPECT_EQ(utf8_to_utf16_lossy(row.utf8), row.utf16) << row.name;
  }
  // A high surrogate pairs only with the low that directly follows it; a high with no low after it
  // becomes one U+FFFD. So in the third row the first high is replaced and the second forms the
  // pair.
  const Row from_utf16[] = {
      {"lone high surrogate at the end", {u'a', char16_t{0xD83D}}, "a" + r},
      {"lone low surrogate", {char16_t{0xDE00}, u'b'}, r + "b"},
      {"two highs then a low: one pair",
       {char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}},
       r + "\xF0\x9F\x98\x80"},
  };
  for (const auto& row : from_utf16)
    EXPECT_EQ(utf16_to_utf8_lossy(row.utf16), row.utf8) << row.name;
  // Going to UTF-16, the incomplete sequence before '(' and the truncated one at the end each
  // become a single U+FFFD, not one per byte.
  EXPECT_EQ(utf8_to_utf16_lossy("x\xC3(\xF0\x9F\x98"), u"x\uFFFD(\uFFFD");
}

// The result is the byte length of a White_Space character starting at the offset, or 0 when there
// is none there, including truncated and overlong encodings.
TEST(WhiteSpaceLengthAt, BytesOfTheWhiteSpaceCharacterThere) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {" x", 1},
      {"\tx", 1},
      {"\rx", 1},
      {"\xC2\x85", 2},
      {"\xC2\xA0", 2},
      {"\xE1\x9A\x80", 3},
      {"\xE2\x80\x8A", 3},
      {"\xE2\x80\xAF", 3},
      {"\xE3\x80\x80", 3},
      {"x ", 0},
      {"\xE2\x80\x8B", 0},  // zero width space is no
                            // White_Space
      {"\xC2", 0},
      {"\xE2\x80", 0},
      {"\xC0\xA0", 0},
  };
  for (const auto& [text, length] : cases) {
    EXPECT_EQ(white_space_length_at(text, 0), length) << text;
  }
}

// Values sit at each boundary between encoded lengths, plus the edges around the surrogate gap.
TEST(DecodeUtf8At, ValueAndSizeAtEachEncodingBoundary) {
  // Every length's first and last scalar value survives a round trip through the encoder.
  for (const char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000',
                            U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    // The leading "x" makes decoding start at offset 1, so the offset is honoured; size must then
    // equal the bytes append_utf8 added, bytes.size() - 1.
    std::string bytes = "x";
    append_utf8(bytes, cp);
    const Utf8Scalar d = decode_utf8_at(bytes, 1);
    EXPECT_TRUE(d.valid) << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(d.value, cp);
    EXPECT_EQ(d.size, bytes.size() - 1);
  }
  // An ill-formed sequence reports its maximal subpart, which is what one U+FFFD replaces.
  const std::pair<std::string_view, std::size_t> invalid[] = {
      {"\x80", 1},      {"\xC0\xAF", 1},     {"\xE2\x82", 2},
      {"\xE2\x82x", 2}, {"\xF0\x9F\x98", 3}, {"\xED\xA0\x80", 1},
  };
  // size is the number of bytes one replacement covers. The "\xE2\x82x" row stops at 2, before the
  // ASCII byte, which stays for the next decode.
  for (const auto& [bytes, size] : invalid) {
    const Utf8Scalar d = decode_utf8_at(bytes, 0);
    EXPECT_FALSE(d.valid) << size;
    EXPECT_EQ(d.size, size);
  }
}

struct CountRow {
  std::string_view text;
  std::size_t scalars;
};

// A combining mark is its own scalar, so these counts are not user-visible characters.
TEST(CountScalars, CountsCodePointsNotBytes) {
  const CountRow rows[] = {
      {"", 0},          {"abc", 3}, {"\xC3\xA9", 1}, {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 3},
      {"e\xCC\x81", 2},  // e + combining acute: two scalar values
  };
  for (const auto& row : rows)
    EXPECT_EQ(count_scalars(row.text), row.scalars) << row.text;
}

struct CutRow {
  std::string_view text;
  std::size_t n;
  std::string_view expected;
};

// n counts scalars, never bytes, and a cut never splits a sequence: n=1 on a four-byte scalar plus
// "z" returns all four bytes. An n past the end returns the whole text.
TEST(TruncateChars, CutsOnScalarBoundaries) {
  const CutRow rows[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1, "\xC3\xA9"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 2, "\xC3\xA9\xE2\x82\xAC"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(truncate_chars(row.text, row.n), row.expected) << row.text << " n=" << row.n;
  }
}

// Bytes outside ASCII letters are left unchanged; strings of different lengths never compare
// equal.
TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x89 \xC3\xA9 [@Z]"),
            "content-type \xC3\x89 \xC3\xA9 [@z]");
  EXPECT_TRUE(equals_ignoring_ascii_case("OpenVPN", "openvpn"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("openvpn ", "openvpn"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // no Unicode folding
  // '@' and '`' differ by 0x20, as upper and lower ASCII letters do, so folding by that bit alone
  // would wrongly match them.
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));  // neighbours of the letter ranges
}

TEST(AppendDebugEscape, NamedEscapesElseHexWithoutLeadingZeros) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'\t', "\\t"},       {U'\r', "\\r"},           {U'\n', "\\n"},
      {U'\\', "\\\\"},      {U'"', "\\\""},           {U'\0', "\\0"},
      {U'\x01', "\\u{1}"},  {U'\x1F', "\\u{1f}"},     {U'\x7F', "\\u{7f}"},
      {U'\xAD', "\\u{ad}"}, {U'\xFEFF', "\\u{feff}"}, {U'\x10FFFF', "\\u{10ffff}"},
  };
  for (const auto& [cp, escaped] : cases) {
    // out starts as "x" to prove the escape is appended and does not replace what is there.
    std::string out = "x";
    append_debug_escape(out, cp);
    EXPECT_EQ(out, "x" + std::string(escaped)) << static_cast<std::uint32_t>(cp);
  }
}

// 4294967295 is the largest 32-bit unsigned value, so the next number must fail. A single leading
// '+' and leading zeros are accepted; any space, '-', hex prefix or trailing byte rejects the
// whole text.
TEST(ParseU32Decimal, DigitsWithOptionalPlusWithin32Bits) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"0", 0u},          {"+7", 7u}, {"007", 7u}, {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},   {"+", {}},   {"++1", {}},
      {"-1", {}},         {" 1", {}}, {"1\n", {}}, {"0x10", {}},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(parse_u32_decimal(text), value) << text;
  }
}

// A final line feed adds no empty last line, and empty text gives no lines. Only one carriage
// return is dropped, when it ends a line or the text, so "a\r\r\n" keeps one; a CR inside a line
// is kept.
TEST(SplitLines, CutsAtLineFeedsAndDropsOneCarriageReturn) {
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\r", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(split_lines(text), lines) << text;
  }
}

}  // namespace
}  // namespace hl
