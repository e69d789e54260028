#include "core/json/writer.h"

#include <charconv>
#include <cmath>

#include "core/json/reader.h"

namespace hl::json {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 for an ill-formed one.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= text.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

// Bytes of the maximal ill-formed prefix starting at text[i] (at least 1): the longest start of a
// valid sequence, replaced by one U+FFFD as Unicode recommends.
std::size_t invalid_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  if (i + k < text.size() && byte(i + k) >= lo && byte(i + k) <= hi) {
    ++k;
    while (k < need && i + k < text.size() && (byte(i + k) & 0xC0) == 0x80)
      ++k;
  }
  return k;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = sequence_length(text, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        i += invalid_length(text, i);
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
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
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.first) out_.push_back(',');
  level.first = false;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({});
}

void Writer::key(std::string_view key) {
  Level& level = levels_.back();
  if (!level.first) out_.push_back(',');
  level.first = false;
  if (style_ == Style::Pretty) newline_indent();
  append_json_string(out_, key);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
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
      for (const auto& [k, element] : value.items()) {
        key(k);
        json_value(element);
      }
      end_object();
      return;
  }
}

}  // namespace hl::json
