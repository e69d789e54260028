#pragma once
// Strict pull reader over JSON text. Its messages and positions are a file-format contract shared
// with the service and with files written by earlier versions, which is why it is hand-written:
// no packaged library reports "missing field `k` at line 1 column 2" the way readers of these
// files expect, nor skips unknown values without a depth limit while bounding the read ones.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/error.h"

namespace hl::json {

// A JSON number as read: a non-negative integer, a negative integer, or anything with a
// fraction, an exponent or too many digits for 64 bits (also "-0").
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

// Whether a record came as an object or in its positional array form.
enum class Form : std::uint8_t { Object, Array };

class Reader {
 public:
  // Arrays and objects that are read (records, lists, maps, value trees) fail with "recursion
  // limit exceeded" at this level of nesting, the outermost value being level 1. Values of
  // unknown keys are skipped without any limit.
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // Every operation returns false after recording an error (see error()); the reader is then
  // spent. `expected` is the text after "expected " in an invalid-type message.
  bool read_bool(bool& out);           // expected "a boolean"
  bool read_string(std::string& out);  // expected "a string"
  bool read_number(Number& out, std::string_view expected);
  // Any value kept whole; repeated keys keep the later value; nesting counts against the limit.
  bool read_value(nlohmann::json& out);
  // Consumes a null and sets is_null, or leaves any other value unread.
  bool read_null(bool& is_null);
  // Checks and drops one value of any depth without recursion.
  bool skip_value();

  // Containers. A record accepts "{" or "["; the others only their own bracket.
  bool begin_record(std::string_view expected, Form& form);
  bool begin_array(std::string_view expected);
  bool begin_object(std::string_view expected);
  // Reads the next member's key (has=false at the closing brace, which stays unread).
  bool next_key(bool& has, std::string& key);
  // The ':' between a key and its value.
  bool object_colon();
  // has=false at the closing bracket, which stays unread.
  bool next_element(bool& has);
  // Close an object whose next_key gave has=false / an array: only "]" may follow (a value
  // beyond the expected ones is "trailing characters").
  bool end_object();
  bool end_array();

  // After the whole value: only whitespace may follow.
  bool finish();

  // Errors raised by record logic carry no position at first; the enclosing container gives
  // them the place where the reader stops after closing it (place_error_in_*).
  bool fail(std::string message);
  // An error placed at the last character consumed.
  bool fail_here(std::string message);
  void place_error_in_object();
  void place_error_in_array();

  const JsonError& error() const { return error_; }
  bool failed() const { return failed_; }
  std::size_t offset() const { return pos_; }

  // Whether the value being read sits under a secret key; messages then never quote it. Returns
  // the previous setting, for the caller to put back.
  bool set_value_secret(bool secret) { return std::exchange(value_secret_, secret); }
  bool value_secret() const { return value_secret_; }

 private:
  enum class Code : std::uint8_t;

  bool at_end() const { return pos_ >= text_.size(); }
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  int peek_ws();  // skips whitespace, then peeks
  bool error_at(std::size_t index, std::string message);
  bool error_code_at(std::size_t index, Code code);
  bool peek_error(Code code);  // at the character not yet consumed
  bool here_error(Code code);  // at the last character consumed
  bool parse_ident(std::string_view rest);
  bool scan_integer_part();
  bool parse_integer(bool positive, Number& out);
  bool parse_decimal_tail(bool positive, std::size_t start, Number& out);
  bool parse_str(std::string& out);
  bool ignore_str();
  bool parse_escape(std::string& out);
  bool decode_hex4(std::uint16_t& out);
  bool ignore_number();
  bool invalid_type(std::string_view expected);
  bool enter();  // depth check on an opening bracket
  // Consumes the opening bracket of the next value when it is one of `brackets` (stored in
  // `bracket`); else the value's invalid-type error.
  bool open_container(std::string_view brackets, std::string_view expected, int& bracket);
  void leave() { ++remaining_depth_; }

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kDepthLimit;
  JsonError error_;
  bool failed_ = false;
  bool first_ = true;  // just after an opening bracket
  bool value_secret_ = false;
  std::string scratch_stack_;  // open brackets of a value being skipped
};

// Texts of the reader's messages, shared with the value-tree cursor.
std::string format_f64(double value);                // shortest round-trip, "1.0", "1e300", "1e-7"
std::string describe_number(const Number& number);   // integer `5`, floating point `1.5`
std::string describe_string(std::string_view text);  // string "a\"b"
// As above, or with the value replaced by "***" when it sits under a secret key.
std::string describe_number(const Number& number, bool secret);
std::string describe_string(std::string_view text, bool secret);
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);

}  // namespace hl::json
