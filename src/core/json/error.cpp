/*
 * Adds line and column to a JSON error's message only when it has a position, and wraps it as
 * Decode.
 */
#include "core/json/error.h"

namespace hl::json {

std::string JsonError::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

AppError to_app_error(const JsonError& error) {
  return app_error_from_json_error(error.to_string());
}

}  // namespace hl::json
