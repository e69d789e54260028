/*
 * Walks an already parsed nlohmann::json tree with the calls a streaming reader makes. current_ is
 * the value the next read inspects; begin_object, begin_array and begin_record push a frame with
 * the container and its member iterator or element index, next_key and next_element move current_
 * onto the next child, and the end calls pop the frame and return current_ to the container.
 * Failures store a message without a position and set failed_.
 */
#include "core/json/cursor.h"

#include "core/json/secret_keys.h"

namespace hl::json {

namespace {

// The tree's own number kinds mapped to the reader's: a non-negative signed integer (as built in
// code) counts as unsigned, like a parsed one.
Number number_of(const nlohmann::json& value) {
  Number number;
  // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
  // values; a signed -3 stays Signed while a signed 7 becomes Unsigned 7.
  if (value.is_number_unsigned()) {
    number.kind = Number::Kind::Unsigned;
    number.u = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i >= 0) {
      number.kind = Number::Kind::Unsigned;
      number.u = static_cast<std::uint64_t>(i);
    } else {
      number.kind = Number::Kind::Signed;
      number.i = i;
    }
  } else {
    number.kind = Number::Kind::Float;
    number.d = value.get<double>();
  }
  return number;
}

}  // namespace

std::string describe_value(const nlohmann::json& value, bool secret) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return describe_number(number_of(value), secret);
    case nlohmann::json::value_t::string:
      return describe_string(value.get_ref<const std::string&>(), secret);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
  }
  return "null";
}

bool Cursor::fail(std::string message) {
  // Trees carry no positions, so line stays 0; returning false lets callers write return
  // fail(...).
  error_ = {std::move(message), 0, 0};
  failed_ = true;
  return false;
}

bool Cursor::invalid_type(std::string_view expected) {
  return fail(invalid_type_message(describe_value(*current_, value_secret_), expected));
}

bool Cursor::read_bool(bool& out) {
  if (!current_->is_boolean()) return invalid_type("a boolean");
  out = current_->get<bool>();
  return true;
}

bool Cursor::read_string(std::string& out) {
  if (!current_->is_string()) return invalid_type("a string");
  out = current_->get_ref<const std::string&>();
  return true;
}

bool Cursor::read_number(Number& out, std::string_view expected) {
  if (!current_->is_number()) return invalid_type(expected);
  out = number_of(*current_);
  return true;
}

bool Cursor::read_value(nlohmann::json& out) {
  out = *current_;
  return true;
}

bool Cursor::read_null(bool& is_null) {
  is_null = current_->is_null();
  return true;
}

bool Cursor::begin_record(std::string_view expected, Form& form) {
  if (current_->is_object()) {
    form = Form::Object;
  } else if (current_->is_array()) {
    form = Form::Array;
  } else {
    return invalid_type(expected);
  }
  // Reports the container shape through form; the frame starts both the member iterator and the
  // index at the start.
  frames_.push_back({current_, current_->cbegin(), 0});
  return true;
}

bool Cursor::begin_array(std::string_view expected) {
  if (!current_->is_array()) return invalid_type(expected);
  frames_.push_back({current_, current_->cbegin(), 0});
  return true;
}

bool Cursor::begin_object(std::string_view expected) {
  if (!current_->is_object()) return invalid_type(expected);
  frames_.push_back({current_, current_->cbegin(), 0});
  return true;
}

bool Cursor::next_key(bool& has, std::string& key) {
  // Must follow a successful begin_object or begin_record; at the end has is false and current_ is
  // left as it was.
  Frame& frame = frames_.back();
  has = frame.member != frame.node->cend();
  if (!has) return true;
  key = frame.member.key();
  current_ = &frame.member.value();
  ++frame.member;
  return true;
}

bool Cursor::next_element(bool& has) {
  Frame& frame = frames_.back();
  has = frame.index < frame.node->size();
  if (!has) return true;
  // An array of two yields has true, true, then false; the index advances after the element is
  // taken.
  current_ = &(*frame.node)[frame.index++];
  return true;
}

bool Cursor::end_object() {
  // Unread members are not an error here, unlike end_array's leftover elements.
  current_ = frames_.back().node;
  frames_.pop_back();
  return true;
}

bool Cursor::end_array() {
  // The frame is copied before pop_back destroys it. The length in the message is the whole array
  // size: three elements with two read report 3.
  const Frame frame = frames_.back();
  frames_.pop_back();
  current_ = frame.node;
  if (frame.index < frame.node->size()) {
    return fail(invalid_length_message(frame.node->size(), "fewer elements in array"));
  }
  return true;
}

}  // namespace hl::json
