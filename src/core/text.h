#pragma once
// Text helpers shared by every layer: Unicode trimming and upper-casing, UTF-8 decoding and
// encoding, and counting or cutting by Unicode scalar values rather than bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hl {

// Removes leading and trailing characters with the Unicode White_Space property; inner ones stay.
// The result views the input.
std::string_view trim_unicode(std::string_view text);

// Bytes of the White_Space character starting at `text[pos]` (pos < text.size()), or 0 when
// none starts there (ill-formed bytes included).
std::size_t white_space_length_at(std::string_view text, std::size_t pos);

// Full Unicode upper-casing without locale rules: one character may become several ("ß" -> "SS").
// Bytes that are not valid UTF-8 are copied unchanged.
std::string to_upper_full(std::string_view text);

// One Unicode scalar value read from UTF-8 by the well-formed byte sequences of the Unicode
// standard (no overlongs, surrogates or values above U+10FFFF).
struct Utf8Scalar {
  bool valid;
  char32_t value;  // meaningful only when valid
  std::size_t
      size;  // bytes of the sequence; when invalid, of the maximal ill-formed subpart (>= 1)
};

// Decodes the scalar value starting at `bytes[pos]` (pos < bytes.size()). An invalid one reports
// the length Unicode recommends replacing with a single U+FFFD: the longest prefix of a
// well-formed sequence found there, or 1 when the byte can start none.
Utf8Scalar decode_utf8_at(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t scalar);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subpart of `bytes` with one U+FFFD; valid input is returned as is.
std::string decode_utf8_lossy(std::string_view bytes);

// UTF-16 text (as the Windows calls take and give it) and UTF-8: each maximal invalid subpart of
// the UTF-8 input, and each unpaired surrogate of the UTF-16 input, becomes one U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view bytes);
std::string utf16_to_utf8_lossy(std::u16string_view units);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// The first `n` Unicode scalar values of valid UTF-8 text (all of it when it has fewer).
std::string_view truncate_chars(std::string_view text, std::size_t n);

// The text with the ASCII letters A to Z lowered; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Equal when only the ASCII letters A to Z differ in case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Appends one character in the escaped form quoted texts take in diagnostics and messages:
// tab, carriage return, line feed, backslash, double quote and NUL by name ("\t", "\r", "\n",
// "\\", "\"", "\0"), any other as "\u{" with lower-case hex digits and no leading zeros "}".
// Which characters get escaped is the caller's rule.
void append_debug_escape(std::string& out, char32_t cp);

// An unsigned 32-bit number written in decimal: one optional leading "+", then digits only
// (leading zeros allowed), at most 4294967295. Anything else, white space included, gives none.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// The lines of a text: cut at each "\n", with one "\r" ending a line dropped (also on a last line
// without "\n"). A last line without "\n" counts; the empty rest after a final "\n" does not.
// The lines view the input.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace hl
