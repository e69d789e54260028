#include "core/state/session_file.h"

#include "core/fs.h"
#include "core/session_token.h"
#include "core/state/state_json.h"
#include "core/text.h"

namespace hl {

Status write_session_file(const std::filesystem::path& path, const StoredSession& session) {
  // The token is a credential: the file is owner-only and never passes through a world-readable
  // moment, since the temporary is created 0600 too (and on Windows the token itself is protected).
  StoredSession stored = session;
  HL_TRY(stored.token, protect_session_token(session.token));
  return write_file_atomic(path, json::to_string(stored), kPrivateFileMode);
}

std::optional<StoredSession> read_session_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text.ok() || !is_valid_utf8(*text)) return std::nullopt;
  auto session = json::parse<StoredSession>(*text);
  if (!session.ok()) return std::nullopt;
  auto token = unprotect_session_token(session->token);
  if (!token) return std::nullopt;
  session->token = std::move(*token);
  return std::move(session).value();
}

Status delete_session_file(const std::filesystem::path& path) {
  return remove_file(path);
}

}  // namespace hl
