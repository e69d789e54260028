#pragma once
// Entry points of the strict JSON layer: parse records from text or from a value tree, write
// them compact or pretty. See schema.h for declaring a record.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/cursor.h"
#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/schema.h"
#include "core/json/writer.h"
#include "core/result.h"

namespace hl::json {

// Reads one value of type T from the whole text (only whitespace may follow). On failure `error`
// holds the reader's message with its position; `out` is then unspecified.
template <class T>
bool parse_into(std::string_view text, T& out, JsonError& error) {
  Reader reader(text);
  if (Codec<T>::read(reader, out) && reader.finish()) return true;
  error = reader.error();
  return false;
}

// As parse_into; a failure is the Decode AppError carrying "<message> at line L column C".
template <class T>
Result<T> parse(std::string_view text) {
  T value{};
  JsonError error;
  if (!parse_into(text, value, error)) return to_app_error(error);
  return value;
}

// Reads T from a parsed value tree (no positions in the message).
template <class T>
bool from_value_into(const nlohmann::json& value, T& out, JsonError& error) {
  Cursor cursor(value);
  if (Codec<T>::read(cursor, out)) return true;
  error = cursor.error();
  return false;
}

template <class T>
Result<T> from_value(const nlohmann::json& value) {
  T out{};
  JsonError error;
  if (!from_value_into(value, out, error)) return to_app_error(error);
  return out;
}

template <class T>
void write(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}

// Compact: no whitespace.
template <class T>
std::string to_string(const T& value) {
  Writer writer(Style::Compact);
  Codec<T>::write(writer, value);
  return writer.take();
}

// Two-space indent, "{}"/"[]" for empty containers, no final line break.
template <class T>
std::string to_pretty_string(const T& value) {
  Writer writer(Style::Pretty);
  Codec<T>::write(writer, value);
  return writer.take();
}

}  // namespace hl::json
