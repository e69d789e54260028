#pragma once
// A stateful stand-in for the VPN service's REST API on loopback, for integration tests, the
// end-to-end test and the demo. It serves every endpoint the client calls under "/api/v1", built
// from the service's records: sign-in (with the e-mailed second step for accounts that ask for it),
// profile, password, subscriptions with VPN credentials, the server catalogue, OpenVPN
// configurations, invoices with PDF files, support tickets and "/ip" answering the caller's
// address. It records every request and can be scripted to answer with a given status and body, to
// wait before answering, or to cut a body short. For a bad day, any endpoint can be made to stall,
// to answer a byte a second or to drop its connections, switched at run time (set_fault, or
// "POST /_fault" with {"method": M, "path": P, "fault": "stall"|"slow"|"drop"|"none"}). A service
// in another process takes scripted answers through "POST /_script" (the fields of Script) and
// tells its last request through "GET /_last".

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hl::test {

struct FakeVpn {
  bool provisioned = true;
  bool suspended = false;
  std::optional<std::uint64_t> account_id;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

struct FakeSubscription {
  std::uint64_t id = 0;
  std::string order_no;
  std::uint64_t status =
      1;  // 0 inactive, 1 active, 2 expired, 3 cancelled, 4 pending, 5 cancelling
  std::string status_label = "Active";
  std::optional<std::string> package_name = "VPN Premium";
  std::optional<std::string> billing_cycle_label = "Monthly";
  double amount = 9.99;
  std::optional<std::string> currency_symbol = "€";
  std::optional<std::string> payment_method = "card";
  std::optional<std::string> payment_status = "paid";
  std::optional<std::string> expires_at = "2099-12-31T23:59:59Z";
  FakeVpn vpn;
};

struct FakeNode {
  std::string protocol = "openvpn";
  std::uint64_t id = 0;
  std::string host;
  std::uint64_t capacity = 100;
};

struct FakeLocation {
  std::string id;
  std::optional<std::string> country_code;
  std::optional<std::string> city;
  std::optional<std::string> host;
  std::vector<FakeNode> nodes;
  std::optional<std::string> flag;
};

struct FakeInvoice {
  std::uint64_t id = 0;
  std::string order_no;
  std::uint64_t status = 1;
  std::optional<std::string> status_label = "Paid";
  std::optional<std::string> package = "VPN Premium";
  double amount = 9.99;
  std::optional<std::string> currency_code = "EUR";
  std::optional<std::string> currency_symbol = "€";
  std::optional<std::string> issued_at = "2026-01-01T00:00:00Z";
  std::optional<std::string> paid_at = "2026-01-01T00:05:00Z";
  std::string pdf;                                 // the file's bytes
  std::optional<std::string> content_disposition;  // the header's whole value, absent: no header
};

struct FakeTicketReply {
  std::uint64_t id = 0;
  std::string message;
  std::string from = "admin";
  std::optional<std::string> created_at = "2026-01-02T10:00:00Z";
};

struct FakeTicket {
  std::uint64_t id = 0;
  std::string title;
  std::string message;
  std::uint64_t status = 0;
  std::optional<std::string> status_label = "Open";
  std::optional<std::string> created_at = "2026-01-02T09:00:00Z";
  std::optional<std::string> updated_at = "2026-01-02T09:00:00Z";
  std::vector<FakeTicketReply> responses;
};

struct FakeAccount {
  std::uint64_t id = 0;
  std::string email;
  std::string password;
  std::optional<std::string> name;
  bool two_factor = false;
  std::string two_factor_code = "123456";  // the code "e-mailed" for the second step
  // first_name, last_name, phone, address, city, postal_code, country, dob
  std::map<std::string, std::string> profile;
  bool email_verified = true;
  std::vector<FakeSubscription> subscriptions;
  std::vector<FakeInvoice> invoices;
  std::vector<FakeTicket> tickets;
};

struct FakeSeed {
  std::vector<FakeAccount> accounts;
  std::vector<FakeLocation> locations;
  // OpenVPN configuration text per server id; servers without one get a generated profile.
  std::map<std::uint64_t, std::string> openvpn_configs;
  std::string ip_location = "Loopback, Testland";
  std::optional<std::string> ip_country_code = "TL";
};

// A small catalogue and two accounts: "demo@example.com" / "demo-password" without the second
// step and "2fa@example.com" / "demo-password" with it (code "123456").
FakeSeed demo_seed();
// Reads a seed from JSON (the form `seed_to_json` writes); false and a message on bad input.
bool seed_from_json(std::string_view json, FakeSeed& seed, std::string& error);
std::string seed_to_json(const FakeSeed& seed);

struct RecordedRequest {
  std::string method;
  std::string target;  // as received, "/api/v1/subscriptions?per_page=50"
  std::string path;    // after "/api/v1", query included: "/subscriptions?per_page=50"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_addr;
  int remote_port = 0;

  std::optional<std::string> header(std::string_view name) const;  // ASCII case ignored
  std::size_t header_count(std::string_view name) const;
};

// One scripted answer. `status` 0 lets the service answer normally (still applying the delay and
// the cut). The script matches on method and on the path after "/api/v1" without the query.
struct Script {
  std::string method;
  std::string path;
  int status = 0;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  std::optional<std::size_t> cut_after;  // send this many body bytes, then drop the connection
  int times = 1;                         // how many requests it answers; -1 for all
};

// How the service misbehaves on an endpoint.
enum class Fault {
  None,
  Stall,  // takes the request and says nothing until the fault is lifted, then answers as usual
  Slow,   // sends the status line and headers, then the body a byte a second
  Drop,   // closes the connection without an answer
};

// "none", "stall", "slow", "drop"; none for anything else.
std::optional<Fault> fault_from_name(std::string_view name);

struct FakeServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  // HTTPS when both are set (see FakeTls).
  std::string cert_file;
  std::string key_file;
  FakeSeed seed;
  // How long an idle kept-alive connection is held. Shutting down waits for open connections
  // up to this long, so destroy clients first or keep it short.
  std::chrono::seconds keep_alive_timeout{2};
};

// A service with the demo seed.
inline FakeServiceOptions demo_options() {
  FakeServiceOptions options;
  options.seed = demo_seed();
  return options;
}

class FakeService {
 public:
  explicit FakeService(FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  bool running() const;
  int port() const;
  // "http://127.0.0.1:PORT/api/v1" (https with TLS); `host` overrides the address in the URL.
  std::string base_url(std::string_view host = {}) const;
  std::string origin(std::string_view host = {}) const;  // the URL without "/api/v1"

  // Seeding and inspection (thread safe).
  void add_account(FakeAccount account);
  std::optional<FakeAccount> account(std::string_view email) const;
  // Changes an account in place (suspend a subscription, add an invoice...); false when unknown.
  bool update_account(std::string_view email, const std::function<void(FakeAccount&)>& change);
  void set_locations(std::vector<FakeLocation> locations);
  void set_openvpn_config(std::uint64_t server_id, std::string text);
  void set_public_ip(std::optional<std::string> ip, std::string location,
                     std::optional<std::string> country_code);
  // A valid bearer token for the account, as if it had signed in.
  std::string issue_token(std::string_view email);
  bool token_valid(std::string_view token) const;

  // Scripting.
  void script(Script script);
  void clear_scripts();

  // Bad days. `path` is the path after "/api/v1" without the query, "*" for every path; an empty
  // `method` stands for every method. The most recent rule that matches a request applies;
  // Fault::None removes the rule of that method and path. Lifting a stall releases the requests it
  // holds, which are then answered (or slowed, or dropped) by the rules of that moment.
  void set_fault(std::string method, std::string path, Fault fault);
  void clear_faults();
  // Requests held by a stall right now, and a wait (real time) until at least `count` are.
  std::size_t stalled() const;
  bool wait_for_stalled(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Recording.
  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A CA and a server certificate made with openssl in a temporary folder, for HTTPS tests: the
// client trusts the CA through HARROWLYNE_TEST_CA_FILE (test builds only).
class FakeTls {
 public:
  // `ips`: the addresses the certificate is valid for (subjectAltName), 127.0.0.1 by default.
  explicit FakeTls(const std::vector<std::string>& ips = {"127.0.0.1"});
  ~FakeTls();
  FakeTls(const FakeTls&) = delete;
  FakeTls& operator=(const FakeTls&) = delete;

  bool ok() const { return ok_; }
  std::string ca_file() const;
  std::string cert_file() const;
  std::string key_file() const;

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace hl::test
