/*
 * Builds JSON text in one string as the calls arrive. Each begin_object or begin_array pushes a
 * Level and the matching end pops it, so the depth of levels_ sets the indent. Keys and values
 * first place their comma and, in pretty style, a line break and indent. after_key_ carries over
 * from key to the next value so that nothing is put between a key and its value. Callers must pair
 * every begin with its end and give each key one value, since nothing here checks either.
 */
#include "core/json/writer.h"

#include <charconv>
#include <cmath>

#include "core/json/reader.h"
#include "core/text.h"

namespace hl::json {
namespace {

// Passes bytes 0x20 to 0x7F except the quote and the backslash, so DEL (0x7F) is copied unescaped,
// which JSON allows.
bool needs_no_escape(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII needs no escape and goes in runs: most texts are nothing else.
    std::size_t plain_end = i;
    while (plain_end < text.size() && needs_no_escape(text[plain_end]))
      ++plain_end;
    out.append(text.data() + i, plain_end - i);
    i = plain_end;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Ill-formed input is written with one U+FFFD per maximal ill-formed subpart.
      const Utf8Scalar scalar = decode_utf8_at(text, i);
      if (scalar.valid) {
        out.append(text.substr(i, scalar.size));
      } else {
        out += "\xEF\xBF\xBD";
      }
      i += scalar.size;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:  // the other control characters
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

// The comma after the previous member or element, then (pretty) the line break and the indent, in
// one append: a saved state is mostly this.
void Writer::separate() {
  // Needs an open container. before_value checks for one, but key calls this directly and so must
  // come inside an object.
  Level& level = levels_.back();
  const bool comma = !level.first;
  level.first = false;
  if (style_ != Style::Pretty) {
    if (comma) out_.push_back(',');
    return;
  }
  // At depth 2 the indent is 4. With a comma, substr(0, 6) gives ",\n" and four spaces; without
  // one, substr(1, 5) gives "\n" and four spaces. Past 32 levels the indent exceeds the 64 spaces
  // in kBreaks, so the comma and newline_indent are appended separately.
  static constexpr std::size_t kMostIndent = 64;
  static constexpr std::string_view kBreaks =
      ",\n                                                                ";
  static_assert(kBreaks.size() == 2 + kMostIndent);
  const std::size_t indent = levels_.size() * 2;
  if (indent > kMostIndent) {
    if (comma) out_.push_back(',');
    newline_indent();
    return;
  }
  out_.append(kBreaks.substr(comma ? 0 : 1, (comma ? 2 : 1) + indent));
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

// A value right after a key follows the colon directly. A value outside any container gets no
// separator at all.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!levels_.empty()) separate();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({});
}

void Writer::key(std::string_view key) {
  separate();
  append_json_string(out_, key);
  out_.append(style_ == Style::Pretty ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void Writer::end_object() {
  // first is still true only if nothing was written inside. The level is popped before
  // newline_indent so that the closing bracket gets the indent of the enclosing level, not of the
  // members.
  const bool had_members = !levels_.back().first;
  levels_.pop_back();
  if (style_ == Style::Pretty && had_members) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({});
}

void Writer::end_array() {
  // Same as end_object: an empty array stays "[]" even in pretty style.
  const bool had_elements = !levels_.back().first;
  levels_.pop_back();
  if (style_ == Style::Pretty && had_elements) newline_indent();
  out_.push_back(']');
}

void Writer::null_value() {
  before_value();
  out_ += "null";
}

void Writer::bool_value(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::u64_value(std::uint64_t value) {
  before_value();
  // 24 bytes holds the 20 digits of the largest uint64 value, as well as the minus sign and 19
  // digits of the lowest int64 value.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::i64_value(std::int64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::f64_value(double value) {
  // NaN and the infinities have no JSON form, so they are written as null.
  if (!std::isfinite(value)) {
    null_value();
    return;
  }
  before_value();
  out_ += format_f64(value);
}

void Writer::string_value(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

void Writer::json_value(const nlohmann::json& value) {
  // Binary and discarded values have no JSON text and are written as null, the same as null
  // itself.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      null_value();
      return;
    case nlohmann::json::value_t::boolean:
      bool_value(value.get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      i64_value(value.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      u64_value(value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      f64_value(value.get<double>());
      return;
    case nlohmann::json::value_t::string:
      string_value(value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& element : value)
        json_value(element);
      end_array();
      return;
    case nlohmann::json::value_t::object:
      begin_object();
      // Members come in the order in which the tree iterates them; with nlohmann::json's default
      // object map this is ascending key order.
      for (const auto& [k, element] : value.items()) {
        key(k);
        json_value(element);
      }
      end_object();
      return;
  }
}

}  // namespace hl::json
