/*
 * Implements the strict pull reader and its message texts over a byte view with a single cursor,
 * pos_. Callers drive it step by step: open a container with a begin_* call, loop on
 * next_key/object_colon or next_element, read values, then close it with end_*. Unwanted values go
 * to skip_value, which walks without recursion. Every failure goes through error_at, which turns a
 * byte index into a line and column, stores the message and marks the reader spent. peek_error
 * places an error on the character not yet consumed, here_error on the last one consumed.
 * Containers share the first_ flag to tell whether a comma is due; read containers count depth
 * through enter/leave, skipped ones do not.
 */
#include "core/json/reader.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/json/secret_keys.h"
#include "core/text.h"

namespace hl::json {

// The declaration order is the index into kMessages in code_message, so a new code must go at the
// same position in both.
enum class Reader::Code : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

namespace {

// Looks the code up by position as an int index; the table holds exactly 20 messages, one per
// Code.
std::string_view code_message(int code) {
  static constexpr std::array<std::string_view, 20> kMessages = {
      "EOF while parsing a list",
      "EOF while parsing an object",
      "EOF while parsing a string",
      "EOF while parsing a value",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "expected ident",
      "expected value",
      "invalid escape",
      "invalid number",
      "number out of range",
      "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "key must be a string",
      "lone leading surrogate in hex escape",
      "trailing comma",
      "trailing characters",
      "unexpected end of hex escape",
      "recursion limit exceeded",
  };
  return kMessages[static_cast<std::size_t>(code)];
}

// Only the four JSON whitespace bytes are skipped; form feed, vertical tab and non-ASCII spaces
// count as unexpected characters.
bool is_ws(int c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// -1 marks a non-hex character; decode_hex4 turns it into an invalid-escape error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a one-character escape stands for (after the backslash: "n" for a line feed), or none
// for "u" and for characters that are no escape. Read and skipped texts accept the same set.
std::optional<char> simple_escape(char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

// End of the run of plain string content from `from`: the first quote, backslash, control
// character or ill-formed UTF-8 byte (`ill_formed` set), or the end of the text.
std::size_t plain_run_end(std::string_view text, std::size_t from, bool& ill_formed) {
  ill_formed = false;
  std::size_t run = from;
  while (run < text.size()) {
    const auto c = static_cast<unsigned char>(text[run]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    // ASCII bytes advance one at a time. Anything from 0x80 up is checked as a whole UTF-8
    // sequence and skipped by its size, so a run never ends inside a sequence.
    if (c < 0x80) {
      ++run;
      continue;
    }
    const Utf8Scalar scalar = decode_utf8_at(text, run);
    if (!scalar.valid) {
      ill_formed = true;
      break;
    }
    run += scalar.size;
  }
  return run;
}

// Whether a character is shown escaped in the quoted form of a text in messages: controls and
// the invisible format characters that would otherwise hide in a message.
bool shown_escaped(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xD800 && cp <= 0xDFFF) ||
         (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000);
}

// Roughly the decimal exponent of a number literal's value (positive: at least 1), enough to tell
// an overflow from an underflow when the conversion reports the value out of range.
long long decimal_magnitude(std::string_view literal) {
  std::size_t i = literal.front() == '-' ? 1 : 0;
  long long integer_digits = 0;
  long long leading_fraction_zeros = 0;
  bool nonzero_seen = false;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    if (literal[i] != '0') nonzero_seen = true;
    // A lone "0" integer part counts no digits, so "0.05" is measured by its fraction zeros
    // instead.
    if (nonzero_seen) ++integer_digits;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
      if (literal[i] != '0') nonzero_seen = true;
      if (!nonzero_seen) ++leading_fraction_zeros;
    }
  }
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
    for (; i < literal.size() && is_digit(literal[i]); ++i) {
      // Stops accumulating past a billion so a very long exponent cannot overflow the long long;
      // only the sign of the result matters.
      if (exponent < 1'000'000'000LL) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // Example: "12.5e400" gives 2 integer digits plus 400, so 402, an overflow. "0.00012e-400" gives
  // -3 (three zeros before the 1) minus 400, so -403, an underflow.
  return (integer_digits > 0 ? integer_digits : -leading_fraction_zeros) + exponent;
}

}  // namespace

// ---- message texts ----

std::string format_f64(double value) {
  // Non-finite values get fixed words instead of digits.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // The sign is written once here and the rest works on the magnitude; signbit also catches -0.0,
  // which becomes "-0.0".
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) return out + "0.0";
  // Shortest round-trip digits and decimal exponent, laid out as integral with ".0", plain
  // decimal, or d.ddde±x depending on magnitude.
  std::array<char, 64> buffer{};
  // Scientific form with no precision gives the shortest digits that read back to the same double,
  // e.g. 1234.5 as "1.2345e+03".
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  // Mantissa digits without the point, e.g. "12345".
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // std::from_chars for integers rejects a leading '+', so it is stepped over; a '-' is parsed as
  // the sign.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  // k is how many zeros follow the digits before the decimal point; it is negative when some
  // digits belong to the fraction.
  const int k = kk - length;
  // Whole numbers below 10^16: 100 has digits "1", kk 3 and k 2, giving "100.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// Integers print exactly from their own field; only Float goes through format_f64.
std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::Float:
      break;
  }
  return "floating point `" + format_f64(number.d) + "`";
}

// With secret set only the kind survives, so the message still says integer or floating point but
// never shows the digits.
std::string describe_number(const Number& number, bool secret) {
  if (!secret) return describe_number(number);
  const std::string_view kind = number.kind == Number::Kind::Float ? "floating point" : "integer";
  return std::string(kind) + " `" + std::string(kMaskedValue) + "`";
}

std::string describe_string(std::string_view text, bool secret) {
  if (!secret) return describe_string(text);
  return "string \"" + std::string(kMaskedValue) + "\"";
}

// Walks the text scalar by scalar. Quotes, backslashes and characters picked by shown_escaped go
// through append_debug_escape; all others are copied byte for byte.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Scalar scalar = decode_utf8_at(text, i);
    if (!scalar.valid) {
      // One replacement per ill-formed byte.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const std::size_t len = scalar.size;
    const char32_t cp = scalar.value;
    if (cp == '"' || cp == '\\' || shown_escaped(cp)) {
      append_debug_escape(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// These builders produce the fixed shapes that readers of the files match on, e.g. ("null", "a
// string") gives "invalid type: null, expected a string".
std::string invalid_type_message(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

// ---- errors and positions ----

bool Reader::error_at(std::size_t index, std::string message) {
  // Line and column of the byte before `index`: lines counted from 1, the column being the
  // number of bytes of that line up to and including it.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index && k < text_.size(); ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  error_ = {std::move(message), line, index - line_start};
  failed_ = true;
  // Always false, so callers can fail and stop in one statement with return error_at(...).
  return false;
}

bool Reader::error_code_at(std::size_t index, Code code) {
  return error_at(index, std::string(code_message(static_cast<int>(code))));
}

// Counts the unconsumed character into the column. At the end of the text the index is clamped to
// the text size, so it points at the last byte.
bool Reader::peek_error(Code code) {
  return error_code_at(std::min(text_.size(), pos_ + 1), code);
}

bool Reader::here_error(Code code) {
  return error_code_at(pos_, code);
}

// Records the message with line and column 0. Record logic knows no place; place_error_in_object
// or place_error_in_array fills it in later.
bool Reader::fail(std::string message) {
  error_ = {std::move(message), 0, 0};
  failed_ = true;
  return false;
}

bool Reader::fail_here(std::string message) {
  return error_at(pos_, std::move(message));
}

// An error that already has a place stays as it is. Otherwise a closing brace, if next, is stepped
// over so the column points at it: a missing field in {"a":1} lands at column 7.
void Reader::place_error_in_object() {
  if (error_.has_position()) return;
  if (peek_ws() == '}') ++pos_;
  std::string message = std::move(error_.message);
  error_at(pos_, std::move(message));
}

// Same as for an object, but a comma is also stepped over along with the whitespace after it, so
// an error about a surplus element points at the byte just before that element.
void Reader::place_error_in_array() {
  if (error_.has_position()) return;
  const int c = peek_ws();
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    peek_ws();
  }
  std::string message = std::move(error_.message);
  error_at(pos_, std::move(message));
}

// ---- lexical pieces ----

int Reader::peek_ws() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_])))
    ++pos_;
  return peek();
}

// Matches the rest of a literal after its first letter was consumed. "nul" at the end of the text
// fails as EOF; "nulx" fails as expected ident at the x.
bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return here_error(Code::EofWhileParsingValue);
    const char c = text_[pos_++];
    if (c != expected) return here_error(Code::ExpectedSomeIdent);
  }
  return true;
}

// remaining_depth_ starts at 128 and each opening bracket takes one: the outermost container
// leaves 127, and the 128th level reaches 0 and fails, pointing at its bracket. leave() gives the
// level back on close.
bool Reader::enter() {
  if (--remaining_depth_ == 0) return peek_error(Code::RecursionLimitExceeded);
  return true;
}

// The integer part of a number, pos_ at its first character (not at the end): one "0", or a digit
// 1-9 followed by digits. Read and skipped numbers share it.
bool Reader::scan_integer_part() {
  // Callers check at_end first, so this read stays in range. A leading "0" must stand alone: "01"
  // fails at the 1.
  const char first = text_[pos_++];
  if (first == '0') {
    if (is_digit(peek())) return peek_error(Code::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek()))
      ++pos_;
  } else {
    return here_error(Code::InvalidNumber);
  }
  return true;
}

// Called with pos_ at the first digit (the '-' already consumed for a negative number).
bool Reader::parse_integer(bool positive, Number& out) {
  // start covers the '-' too, so parse_decimal_tail can convert the whole literal with its sign.
  const std::size_t start = positive ? pos_ : pos_ - 1;
  if (at_end()) return here_error(Code::EofWhileParsingValue);
  if (!scan_integer_part()) return false;
  const int next = peek();
  if (next == '.' || next == 'e' || next == 'E') return parse_decimal_tail(positive, start, out);
  const std::string_view digits =
      text_.substr(positive ? start : start + 1, pos_ - start - (positive ? 0 : 1));
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Too many digits for 64 bits: the value is read as a floating-point number.
    return parse_decimal_tail(positive, start, out);
  }
  if (positive) {
    out.kind = Number::Kind::Unsigned;
    out.u = magnitude;
    return true;
  }
  // The largest accepted negative magnitude is 2^63: "-9223372036854775808" becomes the minimum
  // int64 through the unsigned negation below, while one more goes to the floating path.
  if (magnitude == 0 ||
      magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    // "-0" and negatives beyond 64 bits are floating point.
    out.kind = Number::Kind::Float;
    // Negating a double zero gives -0.0, which keeps the sign of "-0".
    out.d = -static_cast<double>(magnitude);
    // For large magnitudes the value set above is replaced. The tail rereads the whole literal
    // from start; pos_ is already past the digits, so it finds no fraction or exponent.
    if (magnitude != 0) return parse_decimal_tail(positive, start, out);
    return true;
  }
  out.kind = Number::Kind::Signed;
  out.i = static_cast<std::int64_t>(0 - magnitude);
  return true;
}

// pos_ is after the integer part; reads an optional fraction and exponent and converts the whole
// text from `start` to the nearest double.
bool Reader::parse_decimal_tail(bool positive, std::size_t start, Number& out) {
  (void)positive;
  // "1." fails with EOF while parsing a value and "1.x" with invalid number, reported at the
  // character after the point, or at the point when the text ends there.
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) {
      return at_end() ? peek_error(Code::EofWhileParsingValue) : peek_error(Code::InvalidNumber);
    }
    while (is_digit(peek()))
      ++pos_;
  }
  // An exponent needs at least one digit after its optional sign: "1e" and "1e+" fail as EOF,
  // "1ex" as invalid number.
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (at_end()) return here_error(Code::EofWhileParsingValue);
    const char c = text_[pos_++];
    if (!is_digit(c)) return here_error(Code::InvalidNumber);
    while (is_digit(peek()))
      ++pos_;
  }
  const std::string_view literal = text_.substr(start, pos_ - start);
  double value = 0;
  // from_chars reads the literal as JSON spells it and rounds to nearest. An out-of-range result
  // leaves value unchanged, hence decimal_magnitude to tell which way the value went.
  const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is an error rather than infinity.
    if (decimal_magnitude(literal) > 0) return here_error(Code::NumberOutOfRange);
    // Underflow keeps the sign: "-1e-400" reads as -0.0.
    value = literal.front() == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return here_error(Code::InvalidNumber);
  }
  if (std::isinf(value)) return here_error(Code::NumberOutOfRange);
  out.kind = Number::Kind::Float;
  out.d = value;
  return true;
}

bool Reader::decode_hex4(std::uint16_t& out) {
  // With fewer than four characters left, the position moves to the end so the EOF error points at
  // the last byte.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return here_error(Code::EofWhileParsingString);
  }
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_++]);
    // pos_ is already past the bad digit, so the error column names that digit.
    if (h < 0) return here_error(Code::InvalidEscape);
    value = value * 16 + h;
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

// pos_ is just after the backslash.
bool Reader::parse_escape(std::string& out) {
  if (at_end()) return here_error(Code::EofWhileParsingString);
  const char c = text_[pos_++];
  if (const auto byte = simple_escape(c)) {
    out.push_back(*byte);
    return true;
  }
  if (c != 'u') return here_error(Code::InvalidEscape);
  std::uint16_t first = 0;
  if (!decode_hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return here_error(Code::LoneLeadingSurrogateInHexEscape);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  if (at_end()) return here_error(Code::EofWhileParsingString);
  if (text_[pos_] != '\\') {
    ++pos_;
    return here_error(Code::UnexpectedEndOfHexEscape);
  }
  ++pos_;
  if (at_end()) return here_error(Code::EofWhileParsingString);
  if (text_[pos_] != 'u') {
    ++pos_;
    return here_error(Code::UnexpectedEndOfHexEscape);
  }
  ++pos_;
  std::uint16_t second = 0;
  if (!decode_hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return here_error(Code::LoneLeadingSurrogateInHexEscape);
  append_utf8(out, (((static_cast<std::uint32_t>(first) - 0xD800) << 10) |
                    (static_cast<std::uint32_t>(second) - 0xDC00)) +
                       0x10000);
  return true;
}

// pos_ is just after the opening quote.
bool Reader::parse_str(std::string& out) {
  // out is cleared so a reused buffer, such as the key in read_value, holds only this text. Plain
  // runs are appended whole; only escapes go byte by byte.
  out.clear();
  for (;;) {
    bool ill_formed = false;
    const std::size_t run = plain_run_end(text_, pos_, ill_formed);
    if (ill_formed) {
      // Text that is not UTF-8 never becomes a string value.
      pos_ = run + 1;
      return here_error(Code::InvalidUnicodeCodePoint);
    }
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
    if (at_end()) return here_error(Code::EofWhileParsingString);
    const char c = text_[pos_++];
    if (c == '"') return true;
    // Whatever stops a run without being a quote or a backslash is a control character.
    if (c != '\\') return here_error(Code::ControlCharacterWhileParsingString);
    if (!parse_escape(out)) return false;
  }
}

// A skipped text is checked for form only: escapes must be complete, but a lone surrogate
// escape is let through since nothing of the text is kept.
bool Reader::ignore_str() {
  for (;;) {
    bool ill_formed = false;
    pos_ = plain_run_end(text_, pos_, ill_formed);
    if (ill_formed) {
      ++pos_;
      return here_error(Code::InvalidUnicodeCodePoint);
    }
    if (at_end()) return here_error(Code::EofWhileParsingString);
    const char c = text_[pos_++];
    if (c == '"') return true;
    if (c != '\\') {
      // Reported at the character before the control character, unlike a text that is read.
      --pos_;
      return here_error(Code::ControlCharacterWhileParsingString);
    }
    if (at_end()) return here_error(Code::EofWhileParsingString);
    const char escape = text_[pos_++];
    if (simple_escape(escape)) continue;
    if (escape != 'u') return here_error(Code::InvalidEscape);
    std::uint16_t unit = 0;
    // The unit is decoded only to check its four hex digits; any value, surrogate or not, passes.
    if (!decode_hex4(unit)) return false;
  }
}

bool Reader::ignore_number() {
  // pos_ at the first digit (after a '-'); numbers that are skipped are only checked for form.
  if (at_end()) return here_error(Code::InvalidNumber);
  if (!scan_integer_part()) return false;
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return peek_error(Code::InvalidNumber);
    while (is_digit(peek()))
      ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    // Unlike a number that is read, an exponent cut short by the end of the text fails as invalid
    // number rather than EOF.
    if (at_end()) return here_error(Code::InvalidNumber);
    if (!is_digit(text_[pos_++])) return here_error(Code::InvalidNumber);
    while (is_digit(peek()))
      ++pos_;
  }
  return true;
}

// Names the value found for an invalid-type message; scalars are read whole first so that a
// malformed one reports its own error.
bool Reader::invalid_type(std::string_view expected) {
  // Scalars are consumed, so the error lands after the whole value, e.g. a string where a boolean
  // was due gives invalid type: string "x", expected a boolean. Brackets are not consumed and are
  // named only as sequence or map.
  const int c = peek();
  std::string unexpected;
  switch (c) {
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      unexpected = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      unexpected = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number number;
      const bool positive = c != '-';
      if (!positive) ++pos_;
      if (!parse_integer(positive, number)) return false;
      // value_secret_ keeps the text of a value under a secret key out of the message.
      unexpected = describe_number(number, value_secret_);
      break;
    }
    case '"': {
      ++pos_;
      std::string text;
      if (!parse_str(text)) return false;
      unexpected = describe_string(text, value_secret_);
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default:
      return peek_error(Code::ExpectedSomeValue);
  }
  return fail_here(invalid_type_message(unexpected, expected));
}

// ---- values ----

bool Reader::read_bool(bool& out) {
  const int c = peek_ws();
  // c < 0 means the text ended where a value was due.
  if (c < 0) return peek_error(Code::EofWhileParsingValue);
  if (c == 't') {
    ++pos_;
    if (!parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    ++pos_;
    if (!parse_ident("alse")) return false;
    out = false;
    return true;
  }
  return invalid_type("a boolean");
}

bool Reader::read_string(std::string& out) {
  const int c = peek_ws();
  if (c < 0) return peek_error(Code::EofWhileParsingValue);
  if (c != '"') return invalid_type("a string");
  ++pos_;
  return parse_str(out);
}

bool Reader::read_number(Number& out, std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return peek_error(Code::EofWhileParsingValue);
  if (c == '-') {
    ++pos_;
    return parse_integer(false, out);
  }
  if (is_digit(c)) return parse_integer(true, out);
  return invalid_type(expected);
}

bool Reader::read_null(bool& is_null) {
  is_null = false;
  // Whitespace has been skipped even when no null is found.
  if (peek_ws() != 'n') return true;
  ++pos_;
  if (!parse_ident("ull")) return false;
  is_null = true;
  return true;
}

bool Reader::read_value(nlohmann::json& out) {
  const int c = peek_ws();
  switch (c) {
    case -1:
      return peek_error(Code::EofWhileParsingValue);
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
    case 'f': {
      bool value = false;
      if (!read_bool(value)) return false;
      out = value;
      return true;
    }
    case '"': {
      std::string text;
      if (!read_string(text)) return false;
      out = std::move(text);
      return true;
    }
    // enter runs before the bracket is consumed so a depth error points at it; end_array gives the
    // level back.
    case '[': {
      if (!enter()) return false;
      ++pos_;
      first_ = true;
      out = nlohmann::json::array();
      for (;;) {
        bool has = false;
        if (!next_element(has)) return false;
        if (!has) break;
        nlohmann::json element;
        if (!read_value(element)) return false;
        out.push_back(std::move(element));
      }
      return end_array();
    }
    case '{': {
      if (!enter()) return false;
      ++pos_;
      first_ = true;
      out = nlohmann::json::object();
      std::string key;
      for (;;) {
        bool has = false;
        if (!next_key(has, key)) return false;
        if (!has) break;
        if (!object_colon()) return false;
        nlohmann::json element;
        if (!read_value(element)) return false;
        // operator[] overwrites, so of repeated keys the later value stays.
        out[key] = std::move(element);
      }
      return end_object();
    }
    default:
      break;
  }
  // Numbers keep their kind: non-negative integers become unsigned, negative ones signed, and the
  // rest double.
  if (c == '-' || is_digit(c)) {
    Number number;
    if (!read_number(number, "any valid JSON value")) return false;
    switch (number.kind) {
      case Number::Kind::Unsigned:
        out = number.u;
        break;
      case Number::Kind::Signed:
        out = number.i;
        break;
      case Number::Kind::Float:
        out = number.d;
        break;
    }
    return true;
  }
  return peek_error(Code::ExpectedSomeValue);
}

bool Reader::skip_value() {
  // An explicit stack of open brackets: a skipped value may nest without limit and never
  // deepens the call stack.
  std::string& open = scratch_stack_;
  // The buffer is a member, so its capacity is reused between skips; it holds one '[' or '{' per
  // open level.
  open.clear();
  for (;;) {
    // One value.
    int c = peek_ws();
    switch (c) {
      case -1:
        return peek_error(Code::EofWhileParsingValue);
      case 'n':
        ++pos_;
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        ++pos_;
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        ++pos_;
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        ++pos_;
        if (!ignore_number()) return false;
        break;
      case '"':
        ++pos_;
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        ++pos_;
        open.push_back(static_cast<char>(c));
        break;
      default:
        if (is_digit(c)) {
          if (!ignore_number()) return false;
          break;
        }
        return peek_error(Code::ExpectedSomeValue);
    }
    // After a scalar, or after an opening bracket: close what can be closed, then position the
    // reader before the next value.
    bool just_opened = c == '[' || c == '{';
    for (;;) {
      // An empty stack after a scalar or a close means the skipped value is complete, with pos_
      // just past it.
      if (open.empty()) return true;
      const char frame = open.back();
      c = peek_ws();
      if (c < 0) {
        return peek_error(frame == '[' ? Code::EofWhileParsingList : Code::EofWhileParsingObject);
      }
      // A bracket of the other kind is no close: after a value it fails as a missing comma, and in
      // "[}" as expected value.
      if ((frame == '[' && c == ']') || (frame == '{' && c == '}')) {
        ++pos_;
        open.pop_back();
        just_opened = false;
        continue;
      }
      if (!just_opened) {
        if (c != ',') {
          return peek_error(frame == '[' ? Code::ExpectedListCommaOrEnd
                                         : Code::ExpectedObjectCommaOrEnd);
        }
        ++pos_;
      }
      break;
    }
    // Inside an object every value is preceded by a string key and a colon, checked here before
    // the outer loop reads the value.
    if (open.back() == '{') {
      const int k = peek_ws();
      if (k < 0) return peek_error(Code::EofWhileParsingObject);
      if (k != '"') return peek_error(Code::KeyMustBeAString);
      ++pos_;
      if (!ignore_str()) return false;
      const int colon = peek_ws();
      if (colon < 0) return peek_error(Code::EofWhileParsingObject);
      if (colon != ':') return peek_error(Code::ExpectedColon);
      ++pos_;
    }
  }
}

// ---- containers ----

bool Reader::open_container(std::string_view brackets, std::string_view expected, int& bracket) {
  bracket = peek_ws();
  if (bracket < 0) return peek_error(Code::EofWhileParsingValue);
  if (brackets.find(static_cast<char>(bracket)) == std::string_view::npos) {
    return invalid_type(expected);
  }
  // Depth is checked only after the bracket kind matched. first_ is reset so next_key or
  // next_element expects no comma yet.
  if (!enter()) return false;
  ++pos_;
  first_ = true;
  return true;
}

bool Reader::begin_record(std::string_view expected, Form& form) {
  int bracket = 0;
  if (!open_container("[{", expected, bracket)) return false;
  form = bracket == '{' ? Form::Object : Form::Array;
  return true;
}

bool Reader::begin_array(std::string_view expected) {
  int bracket = 0;
  return open_container("[", expected, bracket);
}

bool Reader::begin_object(std::string_view expected) {
  int bracket = 0;
  return open_container("{", expected, bracket);
}

// A closing brace ends the object only where a key or comma is due; after a comma it is a trailing
// comma. A comma before the first key is not skipped and fails as key must be a string.
bool Reader::next_key(bool& has, std::string& key) {
  has = false;
  int c = peek_ws();
  if (c == '}') return true;
  if (c < 0) return peek_error(Code::EofWhileParsingObject);
  if (c == ',' && !first_) {
    ++pos_;
    c = peek_ws();
  } else if (!first_) {
    return peek_error(Code::ExpectedObjectCommaOrEnd);
  }
  first_ = false;
  if (c == '"') {
    ++pos_;
    if (!parse_str(key)) return false;
    has = true;
    return true;
  }
  if (c == '}') return peek_error(Code::TrailingComma);
  if (c < 0) return peek_error(Code::EofWhileParsingValue);
  return peek_error(Code::KeyMustBeAString);
}

bool Reader::object_colon() {
  const int c = peek_ws();
  if (c == ':') {
    ++pos_;
    first_ = false;
    return true;
  }
  if (c < 0) return peek_error(Code::EofWhileParsingObject);
  return peek_error(Code::ExpectedColon);
}

// Example: "[1,]" fails with trailing comma at the bracket, "[1 2]" with expected `,` or `]` at
// the 2, and "[,1]" with expected value from the caller's read.
bool Reader::next_element(bool& has) {
  has = false;
  int c = peek_ws();
  if (c == ']') return true;
  if (c < 0) return peek_error(Code::EofWhileParsingList);
  if (c == ',' && !first_) {
    ++pos_;
    c = peek_ws();
  } else if (!first_) {
    return peek_error(Code::ExpectedListCommaOrEnd);
  }
  if (c == ']') return peek_error(Code::TrailingComma);
  if (c < 0) return peek_error(Code::EofWhileParsingValue);
  has = true;
  first_ = false;
  return true;
}

bool Reader::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    ++pos_;
    leave();
    first_ = false;
    return true;
  }
  // Anything but the closing brace fails: a comma as trailing comma, other text as trailing
  // characters.
  if (c == ',') return peek_error(Code::TrailingComma);
  if (c < 0) return peek_error(Code::EofWhileParsingObject);
  return peek_error(Code::TrailingCharacters);
}

bool Reader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    leave();
    first_ = false;
    return true;
  }
  // A comma means the array holds more elements than the caller read: trailing characters at the
  // next element, or trailing comma when the bracket follows.
  if (c == ',') {
    ++pos_;
    c = peek_ws();
    return peek_error(c == ']' ? Code::TrailingComma : Code::TrailingCharacters);
  }
  if (c < 0) return peek_error(Code::EofWhileParsingList);
  return peek_error(Code::TrailingCharacters);
}

bool Reader::finish() {
  // peek_ws returns -1 only at the end of the text, so any other result is a leftover character.
  if (peek_ws() >= 0) return peek_error(Code::TrailingCharacters);
  return true;
}

}  // namespace hl::json
