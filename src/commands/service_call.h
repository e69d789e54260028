#pragma once
// One service request under the API-client lock, held from building the request until its reply
// has been read and decoded, and released before the caller goes on.

#include <utility>

#include "app/app_context.h"

namespace hl::commands {

template <class Call>
auto with_api_client(const AppContext& ctx, Call&& call) {
  auto client = ctx->api.lock();
  return std::forward<Call>(call)(*client);
}

}  // namespace hl::commands
