#pragma once
// Streaming JSON writer: compact, or pretty with a two-space indent (empty containers stay "{}"
// and "[]", no final line break). Floats in shortest round-trip form with a fraction or an
// exponent; control characters as \u00xx; invalid UTF-8 in a text becomes U+FFFD so the output
// is always valid JSON.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hl::json {

enum class Style : std::uint8_t { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  void null_value();
  void bool_value(bool value);
  void u64_value(std::uint64_t value);
  void i64_value(std::int64_t value);
  void f64_value(double value);  // not finite: null
  void string_value(std::string_view value);
  // A value tree, objects in its own (byte) key order.
  void json_value(const nlohmann::json& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void separate();
  void newline_indent();

  Style style_;
  std::string out_;
  struct Level {
    bool first = true;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The escaped JSON string literal of a text (with its quotes).
void append_json_string(std::string& out, std::string_view text);

}  // namespace hl::json
