#pragma once
// The record-reading interface of Reader over an already parsed value tree (command arguments:
// the shell has parsed them, so repeated keys are gone and there are no positions).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/error.h"
#include "core/json/reader.h"

namespace hl::json {

class Cursor {
 public:
  explicit Cursor(const nlohmann::json& root) : current_(&root) {}

  bool read_bool(bool& out);
  bool read_string(std::string& out);
  bool read_number(Number& out, std::string_view expected);
  bool read_value(nlohmann::json& out);
  bool read_null(bool& is_null);
  bool skip_value() { return true; }

  bool begin_record(std::string_view expected, Form& form);
  bool begin_array(std::string_view expected);
  bool begin_object(std::string_view expected);
  bool next_key(bool& has, std::string& key);
  bool object_colon() { return true; }
  bool next_element(bool& has);
  bool end_object();
  // Elements left unread: "invalid length N, expected fewer elements in array".
  bool end_array();
  bool finish() { return true; }

  bool fail(std::string message);
  bool fail_here(std::string message) { return fail(std::move(message)); }
  void place_error_in_object() {}
  void place_error_in_array() {}

  const JsonError& error() const { return error_; }
  bool failed() const { return failed_; }

  // As Reader's: messages never quote a value under a secret key.
  bool set_value_secret(bool secret) { return std::exchange(value_secret_, secret); }
  bool value_secret() const { return value_secret_; }

 private:
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator member;  // objects
    std::size_t index = 0;                  // arrays
  };
  bool invalid_type(std::string_view expected);

  const nlohmann::json* current_;
  std::vector<Frame> frames_;
  JsonError error_;
  bool failed_ = false;
  bool value_secret_ = false;
};

// How a value of the tree is named in an invalid-type message ("null", "integer `5`", ...).
std::string describe_value(const nlohmann::json& value, bool secret = false);

}  // namespace hl::json
