// Temporary: placeholders until the reader, cursor and writer land.
#include "core/json/cursor.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace hl::json {

std::string JsonError::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}
// Goes through to_string, so the application error carries the line and column whenever the
// JsonError has them.
AppError to_app_error(const JsonError& error) {
  return app_error_from_json_error(error.to_string());
}

// Each reading entry point here reports through fail, so its caller sees false with the message
// held in error_.
bool Reader::read_bool(bool&) {
  return fail("not implemented");
}
bool Reader::read_string(std::string&) {
  return fail("not implemented");
}
bool Reader::read_number(Number&, std::string_view) {
  return fail("not implemented");
}
bool Reader::read_value(nlohmann::json&) {
  return fail("not implemented");
}
bool Reader::read_null(bool&) {
  return fail("not implemented");
}
bool Reader::skip_value() {
  return fail("not implemented");
}
bool Reader::begin_record(std::string_view, Form&) {
  return fail("not implemented");
}
bool Reader::begin_array(std::string_view) {
  return fail("not implemented");
}
bool Reader::begin_object(std::string_view) {
  return fail("not implemented");
}
bool Reader::next_key(bool&, std::string&) {
  return fail("not implemented");
}
bool Reader::object_colon() {
  return fail("not implemented");
}
bool Reader::next_element(bool&) {
  return fail("not implemented");
}
bool Reader::end_object() {
  return fail("not implemented");
}
bool Reader::end_array() {
  return fail("not implemented");
}
bool Reader::finish() {
  return fail("not implemented");
}
// Stores the message with line and column zero, sets failed_ and returns false. A reading method
// can therefore end with `return fail(...)`, and each caller's `if (!...) return false` passes the
// failure up. A later call overwrites the earlier message.
bool Reader::fail(std::string message) {
  error_ = {std::move(message), 0, 0};
  failed_ = true;
  return false;
}
// Same as fail: the message gets line and column zero, not the reader's current position.
bool Reader::fail_here(std::string message) {
  return fail(std::move(message));
}
// Both do nothing, so detail::place_in_object and place_in_array leave the error exactly as fail
// stored it.
void Reader::place_error_in_object() {}
void Reader::place_error_in_array() {}

bool Cursor::read_bool(bool&) {
  return fail("not implemented");
}
bool Cursor::read_string(std::string&) {
  return fail("not implemented");
}
bool Cursor::read_number(Number&, std::string_view) {
  return fail("not implemented");
}
bool Cursor::read_value(nlohmann::json&) {
  return fail("not implemented");
}
bool Cursor::read_null(bool&) {
  return fail("not implemented");
}
bool Cursor::begin_record(std::string_view, Form&) {
  return fail("not implemented");
}
bool Cursor::begin_array(std::string_view) {
  return fail("not implemented");
}
bool Cursor::begin_object(std::string_view) {
  return fail("not implemented");
}
bool Cursor::next_key(bool&, std::string&) {
  return fail("not implemented");
}
bool Cursor::next_element(bool&) {
  return fail("not implemented");
}
bool Cursor::end_object() {
  return fail("not implemented");
}
bool Cursor::end_array() {
  return fail("not implemented");
}
// Works like Reader::fail: it stores the message with zero line and column, sets failed_, and
// returns false for the caller to pass up.
bool Cursor::fail(std::string message) {
  error_ = {std::move(message), 0, 0};
  failed_ = true;
  return false;
}

std::string format_f64(double) {
  return {};
}
// Each message and description builder below returns an empty string, so whatever fail stores from
// them is an empty message.
std::string describe_number(const Number&) {
  return {};
}
std::string describe_string(std::string_view) {
  return {};
}
std::string invalid_type_message(std::string_view, std::string_view) {
  return {};
}
std::string invalid_value_message(std::string_view, std::string_view) {
  return {};
}
std::string invalid_length_message(std::size_t, std::string_view) {
  return {};
}
std::string missing_field_message(std::string_view) {
  return {};
}
std::string duplicate_field_message(std::string_view) {
  return {};
}
std::string describe_value(const nlohmann::json&) {
  return {};
}

// These Writer members append nothing, so text() and take() give an empty string.
void Writer::begin_object() {}
void Writer::key(std::string_view) {}
void Writer::end_object() {}
void Writer::begin_array() {}
void Writer::end_array() {}
void Writer::null_value() {}
void Writer::bool_value(bool) {}
void Writer::u64_value(std::uint64_t) {}
void Writer::i64_value(std::int64_t) {}
void Writer::f64_value(double) {}
void Writer::string_value(std::string_view) {}
void Writer::json_value(const nlohmann::json&) {}
void append_json_string(std::string&, std::string_view) {}

}  // namespace hl::json
