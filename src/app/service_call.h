#pragma once
// One service request on a copy of the API client. The copy is taken under the API-client lock and
// the request is sent without it, so a request that waits on a silent service holds up no other
// request, the status poll or a disconnect. A token the call changed (a sign-in) is written back.

#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "app/app_context.h"

namespace hl {

// The client to send with; `stop` ends its requests at once with `cancelled`.
inline api::ApiClient api_client_copy(const AppContext& ctx, std::stop_token stop = {}) {
  api::ApiClient copy = ctx->api.snapshot();
  copy.stop = std::move(stop);
  return copy;
}

template <class Call>
auto with_api_client(const AppContext& ctx, Call&& call, std::stop_token stop = {}) {
  api::ApiClient client = api_client_copy(ctx, std::move(stop));
  const std::optional<std::string> token = client.token;
  auto write_back = [&] {
    if (client.token != token) api::set_api_token(*ctx->api.lock(), std::move(client.token));
  };
  if constexpr (std::is_void_v<decltype(std::forward<Call>(call)(client))>) {
    std::forward<Call>(call)(client);
    write_back();
  } else {
    auto result = std::forward<Call>(call)(client);
    write_back();
    return result;
  }
}

}  // namespace hl
