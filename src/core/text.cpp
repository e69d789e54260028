/*
 * Implements the UTF-8 helpers declared in the header around one decoder. decode_utf8_at reads
 * either a scalar value or the length of a maximal ill-formed subpart, and the trimming,
 * upper-casing, validation, lossy conversion and UTF-16 functions all step through text by the
 * size it reports. append_utf8 does the encoding in the other direction. Upper-casing looks each
 * decoded value up first in a sorted table of one-to-many mappings and then in a sorted table of
 * strided runs; both tables come from the included table file. The counting, cutting, ASCII and
 * parsing helpers work on bytes directly and keep no state.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>

// Written by hand: the standard library has no Unicode case mapping or White_Space table, and a
// full ICU dependency for two small tables is out of proportion.

namespace hl {
namespace {

// A run of code points from first to last in which every stride-th one, counted from first,
// upper-cases to itself plus delta; the others in the span are left alone. The table must stay
// sorted by first for the binary search.
struct UpperRange {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

// A code point whose upper case is up to three code points. It is found by binary search on cp, so
// the table must stay sorted by cp.
struct UpperSpecial {
  std::uint32_t cp;
  std::array<std::uint32_t, 3> to;  // unused slots are 0
};

#include "core/unicode_upper_table.inc"

bool in(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

// The White_Space set is tested case by case: the listed code points, plus the run U+2000 to
// U+200A checked in the default branch.
bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Start of the scalar value that ends right before `end`, for valid UTF-8.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Requires end > 0. It steps back over at most three continuation bytes, since a scalar takes at
  // most four. A lone continuation run longer than that stops at end - 4, and trim_unicode then
  // sees a start whose sequence does not end at `end`.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4)
    --i;
  return i;
}

void append_upper(std::string& out, char32_t cp) {
  // One-to-many mappings win over runs. lower_bound finds the first entry whose cp is not below
  // the one sought, so a hit also needs cp to be equal.
  const auto special = std::lower_bound(std::begin(kUpperSpecials), std::end(kUpperSpecials), cp,
                                        [](const UpperSpecial& e, char32_t c) { return e.cp < c; });
  if (special != std::end(kUpperSpecials) && special->cp == cp) {
    // Zero marks unused slots, so a mapping to two code points writes two.
    for (const std::uint32_t to : special->to) {
      if (to != 0) append_utf8(out, to);
    }
    return;
  }
  // The last run whose first code point is at or below cp.
  const auto after = std::upper_bound(std::begin(kUpperRanges), std::end(kUpperRanges), cp,
                                      [](char32_t c, const UpperRange& r) { return c < r.first; });
  if (after != std::begin(kUpperRanges)) {
    const UpperRange& r = *std::prev(after);
    // Inside the run only every stride-th value maps. For a run starting at 100 with stride 2, 104
    // maps to 104 + delta, while 103 falls through and is copied unchanged.
    if (cp <= r.last && (cp - r.first) % r.stride == 0) {
      // Widened to signed 64 bits so that a negative delta subtracts instead of wrapping.
      append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta));
      return;
    }
  }
  // With no mapping, the code point is its own upper case.
  append_utf8(out, cp);
}

}  // namespace

// Follows the well-formed byte sequences of the Unicode standard (Table 3-7).
Utf8Scalar decode_utf8_at(std::string_view bytes, std::size_t pos) {
  // C0, C1 and F5 to FF start nothing and give size 1. The leads E0, ED, F0 and F4 narrow the
  // range of the first continuation byte only, which rules out overlongs, surrogates and values
  // above U+10FFFF.
  const auto b0 = static_cast<unsigned char>(bytes[pos]);
  if (b0 < 0x80) return {true, b0, 1};
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {false, 0, 1};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // A missing or out-of-range continuation ends the subpart before it, so i counts the bytes
    // taken. E2 82 at the end of input gives size 2; E0 80 gives size 1, because 80 is below E0's
    // lower limit A0.
    if (pos + i >= bytes.size()) return {false, 0, i};
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    if (!in(b, lo, hi)) return {false, 0, i};
    // Every continuation byte after the first takes the full 80 to BF range.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  // i ends one past need, which is the sequence length. Example: C3 A9 gives cp = (0x03 << 6) |
  // 0x29 = 0xE9 and size 2.
  return {true, cp, i};
}

// The caller must pass a scalar value; the encoded length is chosen by magnitude alone.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  const Utf8Scalar d = decode_utf8_at(text, pos);
  // Ill-formed bytes never count as white space.
  return d.valid && is_white_space(d.value) ? d.size : 0;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Scalar d = decode_utf8_at(text, begin);
    // Stopping at the first ill-formed byte means trimming never passes invalid text.
    if (!d.valid || !is_white_space(d.value)) break;
    begin += d.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    const Utf8Scalar d = decode_utf8_at(text, start);
    // The decoded sequence must end exactly at `end`. Otherwise the bytes before `end` are not one
    // whole scalar, and trimming stops there.
    if (!d.valid || start + d.size != end || !is_white_space(d.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_upper_full(std::string_view text) {
  std::string out;
  // Reserves the input size; one-to-many mappings can grow the result beyond it.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    // ASCII fast path: only a to z change, by subtracting 0x20.
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 0x20) : static_cast<char>(b));
      ++pos;
      continue;
    }
    const Utf8Scalar d = decode_utf8_at(text, pos);
    if (!d.valid) {
      // The whole maximal ill-formed subpart is copied as it is, then skipped.
      out.append(text.substr(pos, d.size));
    } else {
      append_upper(out, d.value);
    }
    pos += d.size;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Uses the same ASCII skip as to_upper_full, which avoids a decode per byte.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Scalar d = decode_utf8_at(bytes, pos);
    if (!d.valid) return false;
    pos += d.size;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  // Valid input costs one scan and a copy; only invalid input takes the second pass.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Scalar d = decode_utf8_at(bytes, pos);
    if (!d.valid) {
      // One replacement character is written per maximal ill-formed subpart, so E2 82 followed by
      // an ASCII letter gives one replacement, not two.
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(pos, d.size));
    }
    pos += d.size;
  }
  return out;
}

std::size_t count_scalars(std::string_view text) {
  // Counts every byte that is not a continuation byte (10xxxxxx); on valid UTF-8 that is one per
  // scalar value.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string_view truncate_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts before the lead byte of scalar n+1. For "aé" with n = 1, i = 1 is the lead byte of é
      // while seen is already 1, so the result is "a". With n = 0, nonempty text gives an empty
      // view.
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

void append_debug_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    case 0:
      out += "\\0";
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char32_t v = cp; v != 0; v >>= 4)
    hex.insert(hex.begin(), kHex[v & 0xF]);
  out += "\\u{";
  out += hex;
  out += '}';
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  // Only one plus sign is dropped. A second one, a minus sign or white space then fails the digit
  // test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The limit is checked after each digit, so value stays at most 4294967295 and the next value
    // * 10 + 9 still fits in 64 bits. "4294967296" fails on its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Dropping one \r makes "a\r\nb\n" give "a" and "b".
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The loop ends once the rest is empty. Empty text gives no lines, and "\n" alone gives one
    // empty line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::u16string utf8_to_utf16_lossy(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Scalar d = decode_utf8_at(bytes, pos);
    pos += d.size;
    // An invalid subpart advances by its reported size and becomes one U+FFFD.
    const char32_t cp = d.valid ? d.value : U'\uFFFD';
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // Code points above U+FFFF become a surrogate pair. U+1F600 minus 0x10000 is 0xF600, which
      // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    char32_t cp = u;
    // A high surrogate followed by a low one is combined. Any other surrogate unit, high or low,
    // is replaced on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // ++i consumes the low surrogate, so the loop skips it.
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = U'\uFFFD';
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace hl
