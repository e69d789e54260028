#pragma once
// The failure of a JSON read: the reader's message and, for text, where reading stopped.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace hl::json {

struct JsonError {
  std::string message;
  // Line counted from 1; column is the byte column of the last character consumed (0 when
  // nothing on the line was consumed). line == 0 means the error carries no position: errors
  // from a value tree, or an error a record reader still has to place.
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "<message> at line L column C", or the message alone when there is no position.
  std::string to_string() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The Decode kind of AppError carrying to_string().
AppError to_app_error(const JsonError& error);

}  // namespace hl::json
