#include "core/json/writer.h"

#include <charconv>
#include <cmath>

#include "core/json/reader.h"
#include "core/text.h"

namespace hl::json {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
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
