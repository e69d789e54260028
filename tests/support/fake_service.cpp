#include "support/fake_service.h"

#include <httplib.h>

#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace hl::test {

using ojson = nlohmann::ordered_json;

namespace {

// Stripped from request paths to give the api_path that faults, scripts and route() match on.
constexpr std::string_view kPrefix = "/api/v1";

std::string dump(const ojson& value) {
  // Compact output; invalid UTF-8 is replaced rather than making dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename T>
ojson opt(const std::optional<T>& value) {
  // An empty optional becomes JSON null, so the key is present rather than missing.
  return value ? ojson(*value) : ojson(nullptr);
}

// Empty segments are skipped: "/a//b/" gives {"a", "b"} and "/" gives none.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    parts.emplace_back(path.substr(i, end - i));
    i = end;
  }
  return parts;
}

std::optional<std::uint64_t> parse_id(std::string_view text) {
  // At most 19 digits, since any 19-digit number fits in 64 bits but a 20-digit one may not; signs
  // and spaces are refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string trim(std::string_view s) {
  // Only space, tab, CR and LF count as blank.
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_ws(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

// The answer worked out under the lock; handle() copies it into the httplib response after the
// lock is released.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply json_reply(int status, const ojson& value) {
  return Reply{status, dump(value), "application/json", {}};
}

Reply envelope(const ojson& data, std::optional<std::string> message = std::nullopt,
               int status = 200) {
  ojson body = ojson::object();
  body["data"] = data;
  if (message) body["message"] = *message;
  return json_reply(status, body);
}

// Always page 1: the first per_page items, with last_page the rounded-up quotient, e.g. 31 items
// at 15 a page give 15 items and last_page 3.
Reply list_envelope(const ojson& items, std::size_t per_page) {
  ojson page = ojson::array();
  for (std::size_t i = 0; i < items.size() && i < per_page; ++i)
    page.push_back(items[i]);
  ojson body = ojson::object();
  body["data"] = page;
  body["meta"] = {{"current_page", 1},
                  {"per_page", per_page},
                  {"total", items.size()},
                  {"last_page", per_page == 0 ? 1 : (items.size() + per_page - 1) / per_page}};
  return json_reply(200, body);
}

Reply message_reply(int status, std::string message) {
  return json_reply(status, ojson{{"message", std::move(message)}});
}

// A 422 whose message is given both at the top and as the one entry for the field under errors.
Reply validation_error(std::string field, std::string message) {
  ojson body = ojson::object();
  body["message"] = message;
  body["errors"] = ojson::object();
  body["errors"][field] = ojson::array({message});
  return json_reply(422, body);
}

// ---- the service's records ----

ojson customer_json(const FakeAccount& a) {
  return ojson{{"id", a.id}, {"email", a.email}, {"name", opt(a.name)}};
}

// Each of the eight profile keys is present, null where the account has no value for it.
ojson profile_json(const FakeAccount& a) {
  ojson p = ojson::object();
  p["id"] = a.id;
  p["email"] = a.email;
  p["name"] = opt(a.name);
  for (const char* key :
       {"first_name", "last_name", "phone", "address", "city", "postal_code", "country", "dob"}) {
    auto it = a.profile.find(key);
    p[key] = it == a.profile.end() ? ojson(nullptr) : ojson(it->second);
  }
  p["two_factor_enabled"] = a.two_factor;
  p["email_verified"] = a.email_verified;
  return p;
}

// Only the fields taken from the FakeSubscription vary; package id, cycle, discount, renewal and
// the creation, start and payment times are fixed.
ojson subscription_json(const FakeSubscription& s) {
  ojson j = ojson::object();
  j["id"] = s.id;
  j["order_no"] = s.order_no;
  j["status"] = s.status;
  j["status_label"] = s.status_label;
  j["package"] = ojson{{"id", 1}, {"name", opt(s.package_name)}};
  j["billing_cycle"] = 1;
  j["billing_cycle_label"] = opt(s.billing_cycle_label);
  j["amount"] = s.amount;
  j["discount"] = 0.0;
  // Currency appears only when a symbol is set, and its code is then fixed.
  j["currency"] = s.currency_symbol
                      ? ojson{{"id", 1}, {"code", "EUR"}, {"symbol", *s.currency_symbol}}
                      : ojson(nullptr);
  j["payment_method"] = opt(s.payment_method);
  j["payment_status"] = opt(s.payment_status);
  j["is_auto_renew"] = true;
  j["created_at"] = "2026-01-01T00:00:00Z";
  j["starts_at"] = "2026-01-01T00:00:00Z";
  j["expires_at"] = opt(s.expires_at);
  j["paid_at"] = "2026-01-01T00:05:00Z";
  j["vpn"] =
      ojson{{"provisioned", s.vpn.provisioned},
            {"suspended", s.vpn.suspended},
            {"account_id", opt(s.vpn.account_id)},
            {"username", opt(s.vpn.username)},
            {"password", opt(s.vpn.password)},
            {"provisioned_at", s.vpn.provisioned ? ojson("2026-01-01T00:06:00Z") : ojson(nullptr)}};
  return j;
}

// capacity is the sum over nodes; protocols lists each distinct node protocol once in first-seen
// order, while hosts keeps one entry per node, repeats included.
ojson location_json(const FakeLocation& l) {
  ojson nodes = ojson::array();
  ojson protocols = ojson::array();
  std::uint64_t capacity = 0;
  for (const auto& n : l.nodes) {
    nodes.push_back(
        ojson{{"protocol", n.protocol}, {"id", n.id}, {"host", n.host}, {"capacity", n.capacity}});
    capacity += n.capacity;
    if (std::find(protocols.begin(), protocols.end(), ojson(n.protocol)) == protocols.end()) {
      protocols.push_back(n.protocol);
    }
  }
  ojson hosts = ojson::array();
  for (const auto& n : l.nodes)
    hosts.push_back(n.host);
  ojson j = ojson::object();
  j["id"] = l.id;
  j["country_code"] = opt(l.country_code);
  j["city"] = opt(l.city);
  j["host"] = opt(l.host);
  j["hosts"] = hosts;
  j["capacity"] = capacity;
  j["protocols"] = protocols;
  j["upstream_protocols"] = protocols;
  j["nodes"] = nodes;
  j["flag"] = opt(l.flag);
  return j;
}

// The pdf_url is built from this service's origin, so it leads back to the invoice PDF route
// below.
ojson invoice_json(const FakeInvoice& i, std::string_view origin) {
  ojson j = ojson::object();
  j["id"] = i.id;
  j["order_no"] = i.order_no;
  j["status"] = i.status;
  j["status_label"] = opt(i.status_label);
  j["package"] = opt(i.package);
  j["amount"] = i.amount;
  j["currency"] = (i.currency_code || i.currency_symbol)
                      ? ojson{{"code", opt(i.currency_code)}, {"symbol", opt(i.currency_symbol)}}
                      : ojson(nullptr);
  j["payment_method"] = "card";
  j["payment_status"] = "paid";
  j["issued_at"] = opt(i.issued_at);
  j["expires_at"] = nullptr;
  j["paid_at"] = opt(i.paid_at);
  j["pdf_url"] =
      std::string(origin) + std::string(kPrefix) + "/invoices/" + std::to_string(i.id) + "/pdf";
  return j;
}

ojson ticket_json(const FakeTicket& t) {
  ojson responses = ojson::array();
  for (const auto& r : t.responses) {
    responses.push_back(ojson{
        {"id", r.id}, {"message", r.message}, {"from", r.from}, {"created_at", opt(r.created_at)}});
  }
  ojson j = ojson::object();
  j["id"] = t.id;
  j["title"] = t.title;
  j["message"] = t.message;
  j["status"] = t.status;
  j["status_label"] = opt(t.status_label);
  j["created_at"] = opt(t.created_at);
  j["updated_at"] = opt(t.updated_at);
  j["responses"] = responses;
  return j;
}

// Served when no config was set for the node; only the remote host changes between nodes.
std::string generated_openvpn_config(const FakeNode& node) {
  return "client\n"
         "dev tun\n"
         "proto udp\n"
         "remote " +
         node.host +
         " 1194\n"
         "resolv-retry infinite\n"
         "nobind\n"
         "persist-key\n"
         "persist-tun\n"
         "auth-user-pass\n"
         "remote-cert-tls server\n"
         "cipher AES-256-GCM\n"
         "verb 3\n"
         "<ca>\n-----BEGIN CERTIFICATE-----\nTUlJ\n-----END CERTIFICATE-----\n</ca>\n";
}

// 1 to 100 are taken as given; a missing, zero, larger or non-numeric value gives 15, e.g.
// per_page=200 gives 15.
std::size_t per_page_of(const httplib::Request& req) {
  if (req.has_param("per_page")) {
    if (auto n = parse_id(req.get_param_value("per_page")); n && *n > 0 && *n <= 100) {
      return static_cast<std::size_t>(*n);
    }
  }
  return 15;
}

}  // namespace

// Case-insensitive; the first matching header wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equals_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

// Counts every header of that name, case-insensitively, where header() shows only the first.
std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [n, v] : headers) {
    if (equals_ignoring_ascii_case(n, name)) ++count;
  }
  return count;
}

// Any other name, the empty one included, gives nullopt, which control() answers with 422.
std::optional<Fault> fault_from_name(std::string_view name) {
  if (name == "none") return Fault::None;
  if (name == "stall") return Fault::Stall;
  if (name == "slow") return Fault::Slow;
  if (name == "drop") return Fault::Drop;
  return std::nullopt;
}

namespace {

// Non-IP families give -1, which matches no real port.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// Ends the service's side of the connection a request came on, so the client sees it closed with
// no answer. httplib does not hand the socket to a handler: it is found by its two ports (the
// client's socket, in this process too, has them the other way round).
void drop_connection(int service_port, int client_port) {
  std::error_code error;
  // With the error_code form, a /proc that cannot be read gives no entries instead of throwing;
  // names that are not numbers are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    // Descriptors that are not connected sockets fail one of these calls and are passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (port_of(local) == service_port && port_of(peer) == client_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace

struct FakeService::Impl {
  struct FaultRule {
    std::string method;  // empty: every method
    std::string path;    // "*": every path
    Fault fault = Fault::None;
  };

  FakeServiceOptions options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // Stays -1 until a bind succeeds; running() and the URLs read it.
  int port = -1;
  bool tls = false;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Starts as a copy of the options' seed, then changed by requests and by the test's setters.
  FakeSeed state;
  std::optional<std::string> ip_override;
  std::map<std::string, std::uint64_t> tokens;  // token -> account id
  struct Challenge {
    std::uint64_t account_id;
    std::chrono::steady_clock::time_point expires;
  };
  // Issued by a two-factor login; each is removed when its code is accepted.
  std::map<std::string, Challenge> challenges;
  std::vector<Script> scripts;
  std::vector<FaultRule> faults;
  // Requests held right now by a Stall fault; stalled_cv is signalled on each increase.
  std::size_t stalled_now = 0;
  mutable std::condition_variable stalled_cv;
  std::vector<RecordedRequest> recorded;
  // Ids for new tickets and replies, shared between both.
  std::uint64_t next_id = 5000;
  std::mt19937_64 rng{std::random_device{}()};

  // The prefix followed by 40 hex digits, e.g. "hlt_" gives a 44-character token.
  std::string random_token(std::string_view prefix) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token(prefix);
    for (int i = 0; i < 40; ++i)
      token += kHex[rng() % 16];
    return token;
  }

  std::string origin_text() const {
    // Built from the host as configured, with no brackets added.
    return std::string(tls ? "https://" : "http://") + options.host + ":" + std::to_string(port);
  }

  FakeAccount* account_by_id(std::uint64_t id) {
    for (auto& a : state.accounts) {
      if (a.id == id) return &a;
    }
    return nullptr;
  }
  FakeAccount* account_by_email(std::string_view email) {
    for (auto& a : state.accounts) {
      if (equals_ignoring_ascii_case(a.email, email)) return &a;
    }
    return nullptr;
  }

  // Needs the exact "Bearer " prefix; the token's account id is looked up again on each call.
  FakeAccount* authenticated(const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return nullptr;
    auto it = tokens.find(auth.substr(7));
    return it == tokens.end() ? nullptr : account_by_id(it->second);
  }

  std::string issue(const FakeAccount& account) {
    std::string token = random_token("hlt_");
    // Tokens do not expire; only logout removes one.
    tokens[token] = account.id;
    return token;
  }

  // Each sign-in issues a fresh token, and the account's earlier tokens stay valid.
  Reply auth_data(const FakeAccount& account) {
    ojson data = ojson::object();
    data["token"] = ojson{{"access_token", issue(account)},
                          {"token_type", "Bearer"},
                          {"expires_at", "2099-01-01T00:00:00Z"}};
    data["customer"] = customer_json(account);
    return envelope(data, "Signed in.");
  }

  // The fault for a request (under `mu`).
  Fault fault_for(const std::string& method, const std::string& api_path) const {
    // Searched newest first, so a narrow rule added after a broad one wins: with ("", "*", Slow)
    // then ("GET", "/me", Drop), GET /me drops and everything else is slow.
    for (auto it = faults.rbegin(); it != faults.rend(); ++it) {
      if ((it->method.empty() || it->method == method) &&
          (it->path == "*" || it->path == api_path)) {
        return it->fault;
      }
    }
    return Fault::None;
  }

  void set_fault(std::string method, std::string path, Fault fault) {
    {
      std::lock_guard lock(mu);
      // At most one rule per method and path; Fault::None only removes it, so the request falls
      // back to broader rules or to none.
      std::erase_if(faults, [&](const FaultRule& rule) {
        return rule.method == method && rule.path == path;
      });
      if (fault != Fault::None) faults.push_back({std::move(method), std::move(path), fault});
    }
    // After unlocking, so held requests recheck fault_for() and go on once their Stall rule is
    // gone.
    stop_cv.notify_all();
  }

  // "POST /_fault" with {"method", "path", "fault"}: the switch for a service in another process.
  void control(const httplib::Request& req, httplib::Response& res);
  // "POST /_script" with {"method", "path", "status", "headers": {name: value}, "body", "times"}:
  // a scripted answer for a service in another process.
  void control_script(const httplib::Request& req, httplib::Response& res);
  // "GET /_last": the last request recorded, as {"method", "path", "authorization"} (null when
  // there was none or it had no such header).
  void control_last(httplib::Response& res);

  void handle(const httplib::Request& req, httplib::Response& res);
  Reply route(const httplib::Request& req, const std::string& path);
  Reply route_authenticated(const httplib::Request& req, FakeAccount& account,
                            const std::vector<std::string>& seg, const ojson& body);
};

namespace {

// A request body: a JSON object, or an empty one when the body is missing or not JSON (the
// validation rules then report the missing fields, as the real service does).
ojson request_object(const httplib::Request& req) {
  // Parsed without exceptions, so bad JSON comes back discarded.
  ojson value = ojson::parse(req.body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return ojson::object();
  return value;
}

// A value of another type counts as absent, so {"email": 5} is reported as a missing email.
std::optional<std::string> string_field(const ojson& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Paths open to everyone (/ip and the auth routes) come first, then the bearer check, then
// route_authenticated().
Reply FakeService::Impl::route(const httplib::Request& req, const std::string& path) {
  std::vector<std::string> seg = split_path(path);
  const std::string& m = req.method;
  ojson body = request_object(req);

  if (seg == std::vector<std::string>{"ip"} && m == "GET") {
    ojson j = ojson::object();
    // The set address when there is one, otherwise the address the request came from.
    j["ip"] = ip_override.value_or(req.remote_addr);
    j["location"] = state.ip_location;
    j["country_code"] = opt(state.ip_country_code);
    return json_reply(200, j);
  }

  // Checked in a fixed order, each failure its own 422: email, password, device name, then the
  // credentials.
  if (seg.size() == 2 && seg[0] == "auth" && m == "POST") {
    if (seg[1] == "login") {
      auto email = string_field(body, "email");
      auto password = string_field(body, "password");
      if (!email || email->empty())
        return validation_error("email", "The email field is required.");
      if (!password || password->empty()) {
        return validation_error("password", "The password field is required.");
      }
      if (!string_field(body, "device_name")) {
        return validation_error("device_name", "The device name field is required.");
      }
      FakeAccount* account = account_by_email(*email);
      // An unknown address and a wrong password get the same message.
      if (!account || account->password != *password) {
        return validation_error("email", "These credentials do not match our records.");
      }
      // A two-factor account gets 202 and a challenge token good for ten minutes instead of a
      // bearer token.
      if (account->two_factor) {
        std::string challenge = random_token("chl_");
        challenges[challenge] = {account->id,
                                 std::chrono::steady_clock::now() + std::chrono::minutes(10)};
        ojson data = ojson{
            {"two_factor_required", true}, {"challenge_token", challenge}, {"expires_in", 600}};
        return envelope(data, "A verification code has been sent to your e-mail address.", 202);
      }
      return auth_data(*account);
    }
    if (seg[1] == "two-factor") {
      auto challenge = string_field(body, "challenge_token");
      auto code = string_field(body, "code");
      if (!challenge)
        return validation_error("challenge_token", "The challenge token field is required.");
      if (!code || code->empty()) return validation_error("code", "The code field is required.");
      if (!string_field(body, "device_name")) {
        return validation_error("device_name", "The device name field is required.");
      }
      auto it = challenges.find(*challenge);
      // An expired challenge is refused but stays in the map; only a success erases one.
      if (it == challenges.end() || it->second.expires < std::chrono::steady_clock::now()) {
        return validation_error("challenge_token",
                                "The verification has expired. Please sign in again.");
      }
      FakeAccount* account = account_by_id(it->second.account_id);
      if (!account) return validation_error("challenge_token", "The verification has expired.");
      if (*code != account->two_factor_code) {
        return validation_error("code", "The verification code is invalid.");
      }
      // Erased only on success, so the challenge is single use while wrong codes may be retried.
      challenges.erase(it);
      return auth_data(*account);
    }
    if (seg[1] == "forgot-password") {
      auto email = string_field(body, "email");
      if (!email || email->empty())
        return validation_error("email", "The email field is required.");
      // The same answer whether or not the address is registered.
      return envelope(nullptr, "If the address is registered, a reset link is on its way.");
    }
  }

  FakeAccount* account = authenticated(req);
  if (!account) {
    // With no valid token the bare root is 404; every other path, unknown ones too, is 401.
    if (seg.empty()) return message_reply(404, "Not found.");
    return message_reply(401, "Unauthenticated.");
  }
  return route_authenticated(req, *account, seg, body);
}

Reply FakeService::Impl::route_authenticated(const httplib::Request& req, FakeAccount& account,
                                             const std::vector<std::string>& seg,
                                             const ojson& body) {
  const std::string& m = req.method;
  auto find_subscription = [&](const std::string& id) -> FakeSubscription* {
    auto n = parse_id(id);
    if (!n) return nullptr;
    for (auto& s : account.subscriptions) {
      if (s.id == *n) return &s;
    }
    return nullptr;
  };
  auto find_ticket = [&](const std::string& id) -> FakeTicket* {
    auto n = parse_id(id);
    if (!n) return nullptr;
    for (auto& t : account.tickets) {
      if (t.id == *n) return &t;
    }
    return nullptr;
  };

  if (seg.size() == 2 && seg[0] == "auth" && seg[1] == "logout" && m == "POST") {
    std::string auth = req.get_header_value("Authorization");
    // authenticated() already saw the "Bearer " prefix, so substr(7) is the token; the account's
    // other tokens stay valid.
    tokens.erase(auth.substr(7));
    return envelope(nullptr, "Signed out.");
  }

  if (seg.size() == 1 && seg[0] == "me") {
    if (m == "GET") return envelope(profile_json(account));
    if (m == "PATCH") {
      // Missing or null keys keep their value; the first non-string one returns 422 after the
      // earlier keys have already been stored.
      for (const char* key : {"first_name", "last_name", "phone", "address", "city", "postal_code",
                              "country", "dob"}) {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) continue;
        if (!it->is_string())
          return validation_error(key, std::string("The ") + key + " must be a string.");
        account.profile[key] = it->get<std::string>();
      }
      return envelope(profile_json(account), "Profile updated.");
    }
  }

  if (seg.size() == 2 && seg[0] == "me" && seg[1] == "password" && m == "POST") {
    auto current = string_field(body, "current_password");
    auto password = string_field(body, "password");
    auto confirmation = string_field(body, "password_confirmation");
    // The current password is checked first, so it is reported even when the new one is also too
    // short.
    if (!current || *current != account.password) {
      return validation_error("current_password", "The current password is incorrect.");
    }
    if (!password || password->size() < 8) {
      return validation_error("password", "The password must be at least 8 characters.");
    }
    if (!confirmation || *confirmation != *password) {
      return validation_error("password", "The password confirmation does not match.");
    }
    account.password = *password;
    return envelope(nullptr, "Password changed.");
  }

  if (!seg.empty() && seg[0] == "subscriptions") {
    if (seg.size() == 1 && m == "GET") {
      ojson items = ojson::array();
      for (const auto& s : account.subscriptions)
        items.push_back(subscription_json(s));
      return list_envelope(items, per_page_of(req));
    }
    // An id that is not one of this account's subscriptions is 404 before the method or sub-path
    // is looked at.
    FakeSubscription* sub = seg.size() >= 2 ? find_subscription(seg[1]) : nullptr;
    if (seg.size() >= 2 && !sub) return message_reply(404, "Subscription not found.");
    if (seg.size() == 2 && m == "GET") return envelope(subscription_json(*sub));
    if (seg.size() == 3 && seg[2] == "vpn-password" && m == "POST") {
      auto password = string_field(body, "password");
      auto confirmation = string_field(body, "password_confirmation");
      // 8 to 50 characters inclusive.
      if (!password || password->size() < 8 || password->size() > 50) {
        return validation_error("password", "The password must be between 8 and 50 characters.");
      }
      if (!confirmation || *confirmation != *password) {
        return validation_error("password", "The password confirmation does not match.");
      }
      sub->vpn.password = *password;
      // A username is made only if none existed, e.g. subscription 7 gets "vpn7".
      if (!sub->vpn.username) sub->vpn.username = "vpn" + std::to_string(sub->id);
      return envelope(subscription_json(*sub), "VPN password changed.");
    }
    if (seg.size() == 3 && seg[2] == "cancel" && m == "POST") {
      // Status 3 and 5 both count as cancelled; cancelling sets 5.
      if (sub->status == 3 || sub->status == 5) {
        return validation_error("subscription", "The subscription is already cancelled.");
      }
      sub->status = 5;
      sub->status_label = "Cancellation requested";
      return envelope(subscription_json(*sub), "Cancellation requested.");
    }
    if (seg.size() == 3 && seg[2] == "openvpn-config" && m == "GET") {
      // server_id names a node across all locations; the first node with that id wins, and its
      // location supplies the country and city.
      auto server_id = parse_id(req.get_param_value("server_id"));
      if (!server_id) return validation_error("server_id", "The server id field is required.");
      std::optional<std::uint64_t> port_id;
      if (req.has_param("port_id")) {
        port_id = parse_id(req.get_param_value("port_id"));
        // Optional, but it must be a number when given; it is only echoed back.
        if (!port_id) return validation_error("port_id", "The port id must be a number.");
      }
      const FakeLocation* location = nullptr;
      const FakeNode* node = nullptr;
      for (const auto& l : state.locations) {
        for (const auto& n : l.nodes) {
          if (n.id == *server_id && !node) {
            location = &l;
            node = &n;
          }
        }
      }
      // Checked in order: unknown server 404, suspended 403, not provisioned 422.
      if (!node) return message_reply(404, "Server not found.");
      if (sub->vpn.suspended) return message_reply(403, "The VPN account is suspended.");
      if (!sub->vpn.provisioned) {
        return validation_error("subscription", "The VPN account is still being provisioned.");
      }
      auto config = state.openvpn_configs.find(node->id);
      ojson data = ojson::object();
      data["order_id"] = sub->id;
      data["server_id"] = node->id;
      data["port_id"] = opt(port_id);
      data["country_code"] = opt(location->country_code);
      data["city"] = opt(location->city);
      data["host"] = node->host;
      data["username"] = opt(sub->vpn.username);
      data["name"] = opt(location->city);
      data["content"] =
          config == state.openvpn_configs.end() ? generated_openvpn_config(*node) : config->second;
      data["cached"] = false;
      data["cached_at"] = nullptr;
      return envelope(data);
    }
  }

  if (seg.size() == 1 && seg[0] == "servers" && m == "GET") {
    ojson items = ojson::array();
    for (const auto& l : state.locations)
      items.push_back(location_json(l));
    return envelope(items);
  }

  // Invoices answer GET only; other methods fall through to the final 404.
  if (!seg.empty() && seg[0] == "invoices" && m == "GET") {
    if (seg.size() == 1) {
      ojson items = ojson::array();
      for (const auto& i : account.invoices)
        items.push_back(invoice_json(i, origin_text()));
      return list_envelope(items, per_page_of(req));
    }
    if (seg.size() == 3 && seg[2] == "pdf") {
      auto id = parse_id(seg[1]);
      for (const auto& i : account.invoices) {
        if (id && i.id == *id) {
          // The PDF bytes go out as stored, with Content-Disposition only when the invoice has
          // one.
          Reply r{200, i.pdf, "application/pdf", {}};
          if (i.content_disposition)
            r.headers.emplace_back("Content-Disposition", *i.content_disposition);
          return r;
        }
      }
      // An id that does not parse, or is not this account's, gives 404.
      return message_reply(404, "Invoice not found.");
    }
  }

  if (seg.size() >= 2 && seg[0] == "support" && seg[1] == "tickets") {
    if (seg.size() == 2 && m == "GET") {
      ojson items = ojson::array();
      for (const auto& t : account.tickets)
        items.push_back(ticket_json(t));
      return list_envelope(items, per_page_of(req));
    }
    if (seg.size() == 2 && m == "POST") {
      auto title = string_field(body, "title");
      auto message = string_field(body, "message");
      // Trimming makes a blank title or message count as missing.
      if (!title || trim(*title).empty())
        return validation_error("title", "The title field is required.");
      if (!message || trim(*message).empty()) {
        return validation_error("message", "The message field is required.");
      }
      FakeTicket ticket;
      ticket.id = next_id++;
      ticket.title = *title;
      ticket.message = *message;
      // Inserted at the front, so the list shows the newest ticket first.
      account.tickets.insert(account.tickets.begin(), ticket);
      return envelope(ticket_json(ticket), "Ticket created.", 201);
    }
    FakeTicket* ticket = seg.size() >= 3 ? find_ticket(seg[2]) : nullptr;
    if (seg.size() >= 3 && !ticket) return message_reply(404, "Ticket not found.");
    if (seg.size() == 3 && m == "GET") return envelope(ticket_json(*ticket));
    if (seg.size() == 4 && seg[3] == "reply" && m == "POST") {
      auto message = string_field(body, "message");
      if (!message || trim(*message).empty()) {
        return validation_error("message", "The message field is required.");
      }
      // Status 2 counts as closed and refuses replies; any other reply reopens the ticket as
      // status 0.
      if (ticket->status == 2) return validation_error("message", "The ticket is closed.");
      ticket->responses.push_back(
          FakeTicketReply{next_id++, *message, "customer", "2026-01-03T12:00:00Z"});
      ticket->status = 0;
      ticket->status_label = "Open";
      return envelope(ticket_json(*ticket), "Reply sent.");
    }
  }

  // Every method and path not matched above, within the signed-in routes.
  return message_reply(404, "Not found.");
}

void FakeService::Impl::control(const httplib::Request& req, httplib::Response& res) {
  const ojson body = request_object(req);
  const auto text = [&body](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A missing or unknown fault name or a missing path gives 422; an empty method means every
  // method.
  const std::optional<Fault> fault = fault_from_name(text("fault"));
  if (!fault || text("path").empty()) {
    res.status = 422;
    res.set_content(R"({"message":"Give a path and a fault: none, stall, slow or drop."})",
                    "application/json");
    return;
  }
  set_fault(text("method"), text("path"), *fault);
  res.status = 204;
}

void FakeService::Impl::control_script(const httplib::Request& req, httplib::Response& res) {
  const ojson body = request_object(req);
  Script script;
  try {
    // at() throws when method or path is missing, and any field of the wrong type throws too, so
    // both give 422; status defaults to 0, which leaves the normal answer, and times defaults to
    // 1.
    script.method = body.at("method").get<std::string>();
    script.path = body.at("path").get<std::string>();
    script.status = body.value("status", 0);
    script.body = body.value("body", std::string());
    script.times = body.value("times", 1);
    if (const auto headers = body.find("headers"); headers != body.end()) {
      for (const auto& [name, value] : headers->items())
        script.headers.emplace_back(name, value.get<std::string>());
    }
  } catch (const nlohmann::json::exception&) {
    res.status = 422;
    res.set_content(
        R"({"message":"Give a method, a path and at most a status, headers, a body and times."})",
        "application/json");
    return;
  }
  {
    std::lock_guard lock(mu);
    // Appended, and handle() takes the first match, so an earlier script for the same request
    // answers first.
    scripts.push_back(std::move(script));
  }
  res.status = 204;
}

void FakeService::Impl::control_last(httplib::Response& res) {
  ojson last = ojson::object();
  {
    std::lock_guard lock(mu);
    if (!recorded.empty()) {
      const RecordedRequest& request = recorded.back();
      last = {{"method", request.method},
              {"path", request.path},
              {"authorization", opt(request.header("Authorization"))}};
    }
  }
  res.status = 200;
  res.set_content(dump(last), "application/json");
}

void FakeService::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // Control paths are answered before recording, so they never appear in requests() or /_last, and
  // faults do not touch them.
  if (req.method == "POST" && req.path == "/_fault") {
    control(req, res);
    return;
  }
  if (req.method == "POST" && req.path == "/_script") {
    control_script(req, res);
    return;
  }
  if (req.method == "GET" && req.path == "/_last") {
    control_last(res);
    return;
  }
  RecordedRequest record;
  record.method = req.method;
  record.target = req.target;
  std::string_view target = req.target;
  // The recorded path comes from the target, so it keeps any query string; api_path below comes
  // from req.path without it.
  record.path = target.starts_with(kPrefix) ? std::string(target.substr(kPrefix.size()))
                                            : std::string(target);
  for (const auto& [name, value] : req.headers) {
    // httplib adds these for its own bookkeeping; they were not on the wire.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    record.headers.emplace_back(name, value);
  }
  record.body = req.body;
  record.remote_addr = req.remote_addr;
  record.remote_port = req.remote_port;

  std::string path = req.path;
  std::string_view p = path;
  // True for "/api/v1" itself or anything under "/api/v1/"; "/api/v1x" is outside and gets 404.
  bool in_api = p == kPrefix || (p.starts_with(kPrefix) && p[kPrefix.size()] == '/');
  std::string api_path = in_api ? std::string(p.substr(kPrefix.size())) : std::string();

  Reply reply;
  std::chrono::milliseconds delay{0};
  std::optional<std::size_t> cut_after;
  Fault fault = Fault::None;
  {
    std::unique_lock lock(mu);
    // Recorded before any stall, so requests() shows a held request while it waits.
    recorded.push_back(record);
    // A stalled request is held before the service acts on it: released, it is served then.
    if (fault_for(req.method, api_path) == Fault::Stall) {
      ++stalled_now;
      stalled_cv.notify_all();
      // Released when set_fault() or clear_faults() changes the rule, or when the service stops.
      stop_cv.wait(lock,
                   [&] { return stopping || fault_for(req.method, api_path) != Fault::Stall; });
      --stalled_now;
    }
    // Read again after the stall, so a Stall replaced by Drop or Slow applies the new fault.
    fault = fault_for(req.method, api_path);
    std::optional<Script> chosen;
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      // times 0 never matches, a negative count matches every time, and a positive count is spent
      // down and the script erased at zero, e.g. times 2 answers twice.
      if (it->method == req.method && it->path == api_path && it->times != 0) {
        chosen = *it;
        if (it->times > 0 && --it->times == 0) scripts.erase(it);
        break;
      }
    }
    // A script with status 0 lets the normal answer through and only adds its headers, delay and
    // cut.
    if (chosen && chosen->status != 0) {
      reply = Reply{chosen->status, chosen->body, chosen->content_type, chosen->headers};
    } else if (!in_api) {
      reply = message_reply(404, "Not found.");
    } else {
      // route() runs under mu, so it and the test's setters, which all lock mu, see consistent
      // state.
      reply = route(req, api_path);
    }
    if (chosen) {
      delay = chosen->delay;
      cut_after = chosen->cut_after;
      if (chosen->status == 0) {
        for (const auto& h : chosen->headers)
          reply.headers.push_back(h);
      }
    }
  }

  // If the socket is found and shut, the client sees the connection closed; the status set here
  // matters only if it was not found.
  if (fault == Fault::Drop) {
    drop_connection(port, req.remote_port);
    res.status = 500;
    return;
  }
  if (delay.count() > 0) {
    std::unique_lock lock(mu);
    // The delay ends early when the service stops.
    stop_cv.wait_for(lock, delay, [this] { return stopping; });
  }

  res.status = reply.status;
  for (const auto& [name, value] : reply.headers)
    res.set_header(name, value);
  // One byte per call, with a one-second pause before each byte after the first; a 3-byte body
  // takes about 2 s, and stopping aborts the send.
  if (fault == Fault::Slow && !reply.body.empty()) {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    res.set_content_provider(
        body->size(), reply.content_type,
        [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset > 0) {
            std::unique_lock lock(mu);
            if (stop_cv.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; })) {
              return false;
            }
          }
          sink.write(body->data() + offset, 1);
          return true;
        });
  } else if (cut_after && *cut_after < reply.body.size()) {
    // Announce the whole length, send part of it and drop the connection.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    std::size_t cut = *cut_after;
    res.set_content_provider(body->size(), reply.content_type,
                             [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < cut) {
                                 sink.write(body->data() + offset, cut - offset);
                                 return true;
                               }
                               // Returning false once the cut is reached makes httplib abandon the
                               // response.
                               return false;
                             });
  } else {
    res.set_content(reply.body, reply.content_type);
  }
}

FakeService::FakeService(FakeServiceOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.options = std::move(options);
  s.state = s.options.seed;
  // TLS only when both a certificate and a key are given.
  s.tls = !s.options.cert_file.empty() && !s.options.key_file.empty();
  if (s.tls) {
    s.server = std::make_unique<httplib::SSLServer>(s.options.cert_file.c_str(),
                                                    s.options.key_file.c_str());
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  // A server that could not be set up leaves port at -1, so running() reports false.
  if (!s.server->is_valid()) return;
  s.server->set_tcp_nodelay(true);
  // Enough workers that requests held by a stall leave room for the others.
  s.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // A high request count per connection, so a kept-alive connection is not closed for having
  // served too many requests.
  s.server->set_keep_alive_max_count(100000);
  s.server->set_keep_alive_timeout(static_cast<time_t>(s.options.keep_alive_timeout.count()));
  // The same handler is registered for every method with a catch-all pattern, and handle() does
  // the routing.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  };
  s.server->Get(".*", handler);
  s.server->Post(".*", handler);
  s.server->Patch(".*", handler);
  s.server->Put(".*", handler);
  s.server->Delete(".*", handler);
  // Port 0 asks for any free port; a failed bind to a fixed port leaves -1.
  if (s.options.port == 0) {
    s.port = s.server->bind_to_any_port(s.options.host);
  } else {
    s.port = s.server->bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
  }
  if (s.port <= 0) return;
  // The socket already listens: connections made before the loop starts wait in the backlog.
  s.thread = std::thread([this] { impl_->server->listen_after_bind(); });
  // stop() only reaches a server whose loop has begun: wait for it, so that a service destroyed
  // at once still shuts down.
  for (int i = 0; i < 5000 && !s.server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under mu so held and delayed requests waiting on stop_cv see it and return before stop()
    // and the join.
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// True only when a port was bound and the listen thread was started.
bool FakeService::running() const {
  return impl_->port > 0 && impl_->thread.joinable();
}
int FakeService::port() const {
  return impl_->port;
}

std::string FakeService::origin(std::string_view host) const {
  std::string h = host.empty() ? impl_->options.host : std::string(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return std::string(impl_->tls ? "https://" : "http://") + h + ":" + std::to_string(impl_->port);
}

std::string FakeService::base_url(std::string_view host) const {
  return origin(host) + std::string(kPrefix);
}

void FakeService::add_account(FakeAccount account) {
  std::lock_guard lock(impl_->mu);
  impl_->state.accounts.push_back(std::move(account));
}

// A copy, so later changes by requests do not show in it.
std::optional<FakeAccount> FakeService::account(std::string_view email) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& a : impl_->state.accounts) {
    if (equals_ignoring_ascii_case(a.email, email)) return a;
  }
  return std::nullopt;
}

// change runs under mu, so it must not call this service's own locking methods.
bool FakeService::update_account(std::string_view email,
                                 const std::function<void(FakeAccount&)>& change) {
  std::lock_guard lock(impl_->mu);
  FakeAccount* account = impl_->account_by_email(email);
  if (!account) return false;
  change(*account);
  return true;
}

void FakeService::set_locations(std::vector<FakeLocation> locations) {
  std::lock_guard lock(impl_->mu);
  impl_->state.locations = std::move(locations);
}

void FakeService::set_openvpn_config(std::uint64_t server_id, std::string text) {
  std::lock_guard lock(impl_->mu);
  impl_->state.openvpn_configs[server_id] = std::move(text);
}

void FakeService::set_public_ip(std::optional<std::string> ip, std::string location,
                                std::optional<std::string> country_code) {
  std::lock_guard lock(impl_->mu);
  impl_->ip_override = std::move(ip);
  impl_->state.ip_location = std::move(location);
  impl_->state.ip_country_code = std::move(country_code);
}

std::string FakeService::issue_token(std::string_view email) {
  std::lock_guard lock(impl_->mu);
  FakeAccount* account = impl_->account_by_email(email);
  // An unknown address gives an empty string.
  return account ? impl_->issue(*account) : std::string();
}

bool FakeService::token_valid(std::string_view token) const {
  std::lock_guard lock(impl_->mu);
  return impl_->tokens.contains(std::string(token));
}

void FakeService::script(Script script) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.push_back(std::move(script));
}

void FakeService::clear_scripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
}

void FakeService::set_fault(std::string method, std::string path, Fault fault) {
  impl_->set_fault(std::move(method), std::move(path), fault);
}

void FakeService::clear_faults() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
  }
  // So held requests recheck and proceed now that no rule holds them.
  impl_->stop_cv.notify_all();
}

std::size_t FakeService::stalled() const {
  std::lock_guard lock(impl_->mu);
  return impl_->stalled_now;
}

bool FakeService::wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // True once at least count requests are held; false after the timeout.
  return impl_->stalled_cv.wait_for(lock, timeout, [&] { return impl_->stalled_now >= count; });
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mu);
  // A copy of everything recorded since the last clear, control requests excluded.
  return impl_->recorded;
}

std::optional<RecordedRequest> FakeService::last_request() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->recorded.empty()) return std::nullopt;
  return impl_->recorded.back();
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
}

}  // namespace hl::test
