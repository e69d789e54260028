// Seed data of the fake service: the demo seed, its JSON form, and the test CA.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/exec_image.h"
#include "support/fake_service.h"

namespace hl::test {

namespace {

// Builds a minimal one-page PDF whose comment line carries `label`, so each generated invoice
// differs in its bytes while staying a valid document.
std::string fake_pdf(std::string_view label) {
  // A small, well-formed PDF with a binary comment line, so byte-for-byte checks see high bytes.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  pdf += "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n";
  pdf += "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n";
  pdf += "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n";
  pdf += "% " + std::string(label) + "\n";
  // The length is given explicitly because the chunk contains a NUL byte, and the C-string
  // constructor would stop copying at it.
  pdf += std::string("\x00\x01\x02\xFF\r\n", 6);
  pdf += "trailer<</Root 1 0 R>>\n%%EOF\n";
  return pdf;
}

}  // namespace

// Builds four locations and two accounts. The second account is a copy of the first with new ids
// and two-factor login switched on, so both accounts expose the same subscriptions, invoice and
// ticket shapes.
FakeSeed demo_seed() {
  FakeSeed seed;
  // Locations carry their own id, country, city, optional host and nodes. Node ids (10, 11, 21,
  // 31, 32, 41) are unique across locations, which lets other code key per-node data such as
  // OpenVPN configurations by node id alone.
  seed.locations = {
      FakeLocation{"de-fra",
                   "DE",
                   "Frankfurt",
                   "fra1.vpn.example.net",
                   {FakeNode{"wireguard", 10, "fra-wg.vpn.example.net", 200},
                    FakeNode{"openvpn", 11, "fra1.vpn.example.net", 150}},
                   std::nullopt},
      FakeLocation{"nl-ams",
                   "NL",
                   "Amsterdam",
                   std::nullopt,
                   {FakeNode{"openvpn", 21, "ams1.vpn.example.net", 100}},
                   std::nullopt},
      FakeLocation{"us-nyc",
                   "US",
                   "New York",
                   std::nullopt,
                   {FakeNode{"OpenVPN", 31, "nyc1.vpn.example.net", 300},
                    FakeNode{"openvpn", 32, "nyc2.vpn.example.net", 300}},
                   std::nullopt},
      FakeLocation{"jp-tyo",
                   "JP",
                   "Tokyo",
                   std::nullopt,
                   {FakeNode{"openvpn", 41, "tyo1.vpn.example.net", 80}},
                   std::nullopt},
  };

  FakeAccount demo;
  demo.id = 101;
  demo.email = "demo@example.com";
  demo.password = "demo-password";
  demo.name = "Dana Demo";
  demo.profile = {{"first_name", "Dana"}, {"last_name", "Demo"}, {"country", "Germany"}};
  // The active subscription keeps the default status fields and sets only its ids and VPN entry.
  // The expired one overrides status, label and expiry, and its VPN entry has an empty last
  // element where the active one has a secret.
  FakeSubscription active;
  active.id = 7001;
  active.order_no = "ORD-7001";
  active.vpn = FakeVpn{true, false, 9001, "dana7001", "vpn-secret-1"};
  FakeSubscription expired;
  expired.id = 7002;
  expired.order_no = "ORD-7002";
  expired.status = 2;
  expired.status_label = "Expired";
  expired.expires_at = "2025-01-31T23:59:59Z";
  expired.vpn = FakeVpn{true, false, 9002, "dana7002", std::nullopt};
  demo.subscriptions = {active, expired};
  FakeInvoice invoice;
  invoice.id = 8001;
  invoice.order_no = "ORD-7001";
  // The label is baked into the PDF bytes here. Copies of this invoice made later keep this label
  // even when their id changes.
  invoice.pdf = fake_pdf("invoice 8001");
  invoice.content_disposition = "attachment; filename=\"invoice-ORD-7001.pdf\"";
  demo.invoices = {invoice};
  FakeTicket ticket;
  ticket.id = 6001;
  ticket.title = "Cannot connect from the hotel";
  ticket.message = "The connection stops at the handshake.";
  ticket.status = 1;
  ticket.status_label = "Answered";
  ticket.responses = {
      FakeTicketReply{6101, "Please try the TCP port.", "admin", "2026-01-02T11:00:00Z"}};
  demo.tickets = {ticket};

  // A copy, so every field not reassigned below, including the password, profile and invoice PDF,
  // is shared with the first account.
  FakeAccount two_factor = demo;
  two_factor.id = 102;
  two_factor.email = "2fa@example.com";
  two_factor.name = "Tove Twofactor";
  two_factor.two_factor = true;
  // Only the first subscription's VPN username is changed. The second subscription keeps the
  // copied VPN username and account id.
  two_factor.subscriptions[0].id = 7101;
  two_factor.subscriptions[0].vpn.username = "tove7101";
  two_factor.subscriptions[1].id = 7102;
  // The copied PDF still carries the label "invoice 8001", because it was generated before the
  // copy.
  two_factor.invoices[0].id = 8101;
  two_factor.tickets[0].id = 6201;

  seed.accounts = {demo, two_factor};
  return seed;
}

// ---- JSON form (test support only: nlohmann is fine here, this is not the client's reader) ----

namespace {

using json = nlohmann::json;

// Writes a JSON null for an empty optional, so the key is always present. The optional `get` below
// turns that null back into nullopt.
template <typename T>
void put(json& j, const char* key, const std::optional<T>& v) {
  j[key] = v ? json(*v) : json(nullptr);
}
// A missing key or a JSON null leaves `out` at its default. A value of the wrong type makes
// nlohmann throw, and seed_from_json catches that.
template <typename T>
void get(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}
// A missing key leaves `out` as it was, while an explicit null clears it. So a struct default
// survives only when the key is absent.
template <typename T>
void get(const json& j, const char* key, std::optional<T>& out) {
  if (auto it = j.find(key); it != j.end()) {
    out = it->is_null() ? std::nullopt : std::optional<T>(it->get<T>());
  }
}

}  // namespace

// Writes the seed as a tree that mirrors the structs, in the key names seed_from_json reads back.
// Optional fields always appear, as null when empty.
std::string seed_to_json(const FakeSeed& seed) {
  json root = json::object();
  root["accounts"] = json::array();
  for (const auto& a : seed.accounts) {
    json ja = {{"id", a.id},
               {"email", a.email},
               {"password", a.password},
               {"two_factor", a.two_factor},
               {"two_factor_code", a.two_factor_code},
               {"profile", a.profile},
               {"email_verified", a.email_verified}};
    // `name` is optional, unlike the fields above it, so it goes through `put` to get a null when
    // absent.
    put(ja, "name", a.name);
    ja["subscriptions"] = json::array();
    for (const auto& s : a.subscriptions) {
      json js = {{"id", s.id},
                 {"order_no", s.order_no},
                 {"status", s.status},
                 {"status_label", s.status_label},
                 {"amount", s.amount}};
      put(js, "package_name", s.package_name);
      put(js, "billing_cycle_label", s.billing_cycle_label);
      put(js, "currency_symbol", s.currency_symbol);
      put(js, "payment_method", s.payment_method);
      put(js, "payment_status", s.payment_status);
      put(js, "expires_at", s.expires_at);
      json jv = {{"provisioned", s.vpn.provisioned}, {"suspended", s.vpn.suspended}};
      put(jv, "account_id", s.vpn.account_id);
      put(jv, "username", s.vpn.username);
      put(jv, "password", s.vpn.password);
      js["vpn"] = jv;
      ja["subscriptions"].push_back(js);
    }
    ja["invoices"] = json::array();
    for (const auto& i : a.invoices) {
      json ji = {{"id", i.id},
                 {"order_no", i.order_no},
                 {"status", i.status},
                 {"amount", i.amount},
                 {"pdf", i.pdf}};
      put(ji, "status_label", i.status_label);
      put(ji, "package", i.package);
      put(ji, "currency_code", i.currency_code);
      put(ji, "currency_symbol", i.currency_symbol);
      put(ji, "issued_at", i.issued_at);
      put(ji, "paid_at", i.paid_at);
      put(ji, "content_disposition", i.content_disposition);
      ja["invoices"].push_back(ji);
    }
    ja["tickets"] = json::array();
    for (const auto& t : a.tickets) {
      json jt = {{"id", t.id}, {"title", t.title}, {"message", t.message}, {"status", t.status}};
      put(jt, "status_label", t.status_label);
      put(jt, "created_at", t.created_at);
      put(jt, "updated_at", t.updated_at);
      jt["responses"] = json::array();
      for (const auto& r : t.responses) {
        json jr = {{"id", r.id}, {"message", r.message}, {"from", r.from}};
        put(jr, "created_at", r.created_at);
        jt["responses"].push_back(jr);
      }
      ja["tickets"].push_back(jt);
    }
    root["accounts"].push_back(ja);
  }
  root["locations"] = json::array();
  for (const auto& l : seed.locations) {
    json jl = {{"id", l.id}};
    put(jl, "country_code", l.country_code);
    put(jl, "city", l.city);
    put(jl, "host", l.host);
    put(jl, "flag", l.flag);
    jl["nodes"] = json::array();
    for (const auto& n : l.nodes) {
      // nlohmann reads a braced list of key/value pairs as an object, so each node becomes an
      // object rather than a nested array.
      jl["nodes"].push_back(
          {{"protocol", n.protocol}, {"id", n.id}, {"host", n.host}, {"capacity", n.capacity}});
    }
    root["locations"].push_back(jl);
  }
  root["openvpn_configs"] = json::object();
  // JSON object keys must be strings, so the numeric node id is written in decimal. seed_from_json
  // parses it back with stoull.
  for (const auto& [id, text] : seed.openvpn_configs)
    root["openvpn_configs"][std::to_string(id)] = text;
  root["ip_location"] = seed.ip_location;
  put(root, "ip_country_code", seed.ip_country_code);
  // Indent of two spaces, no ASCII escaping, and the `replace` handler: strings that are not valid
  // UTF-8, such as a PDF's high bytes, get replacement characters instead of making dump throw.
  // The text can therefore differ from the seed's bytes.
  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

// Parses into a fresh FakeSeed and assigns it to `seed` only after everything was read. On any
// parse error, type mismatch or bad config key, `seed` is left untouched, `error` holds the
// exception text and false is returned.
bool seed_from_json(std::string_view text, FakeSeed& seed, std::string& error) {
  try {
    json root = json::parse(text);
    FakeSeed out;
    // A missing array reads as empty. A root that is not an object makes `value` throw, which ends
    // in the catch below.
    for (const auto& ja : root.value("accounts", json::array())) {
      FakeAccount a;
      get(ja, "id", a.id);
      get(ja, "email", a.email);
      get(ja, "password", a.password);
      get(ja, "name", a.name);
      get(ja, "two_factor", a.two_factor);
      get(ja, "two_factor_code", a.two_factor_code);
      get(ja, "profile", a.profile);
      get(ja, "email_verified", a.email_verified);
      for (const auto& js : ja.value("subscriptions", json::array())) {
        FakeSubscription s;
        get(js, "id", s.id);
        get(js, "order_no", s.order_no);
        get(js, "status", s.status);
        get(js, "status_label", s.status_label);
        get(js, "package_name", s.package_name);
        get(js, "billing_cycle_label", s.billing_cycle_label);
        get(js, "amount", s.amount);
        get(js, "currency_symbol", s.currency_symbol);
        get(js, "payment_method", s.payment_method);
        get(js, "payment_status", s.payment_status);
        get(js, "expires_at", s.expires_at);
        // A `vpn` that is absent or not an object leaves the subscription's VPN entry at its
        // defaults rather than failing.
        if (auto jv = js.find("vpn"); jv != js.end() && jv->is_object()) {
          get(*jv, "provisioned", s.vpn.provisioned);
          get(*jv, "suspended", s.vpn.suspended);
          get(*jv, "account_id", s.vpn.account_id);
          get(*jv, "username", s.vpn.username);
          get(*jv, "password", s.vpn.password);
        }
        a.subscriptions.push_back(s);
      }
      for (const auto& ji : ja.value("invoices", json::array())) {
        FakeInvoice i;
        get(ji, "id", i.id);
        get(ji, "order_no", i.order_no);
        get(ji, "status", i.status);
        get(ji, "status_label", i.status_label);
        get(ji, "package", i.package);
        get(ji, "amount", i.amount);
        get(ji, "currency_code", i.currency_code);
        get(ji, "currency_symbol", i.currency_symbol);
        get(ji, "issued_at", i.issued_at);
        get(ji, "paid_at", i.paid_at);
        get(ji, "pdf", i.pdf);
        get(ji, "content_disposition", i.content_disposition);
        // An invoice without PDF bytes gets a generated one labelled with its own id, e.g. id 8101
        // gives "invoice 8101".
        if (i.pdf.empty()) i.pdf = fake_pdf("invoice " + std::to_string(i.id));
        a.invoices.push_back(i);
      }
      for (const auto& jt : ja.value("tickets", json::array())) {
        FakeTicket t;
        get(jt, "id", t.id);
        get(jt, "title", t.title);
        get(jt, "message", t.message);
        get(jt, "status", t.status);
        get(jt, "status_label", t.status_label);
        get(jt, "created_at", t.created_at);
        get(jt, "updated_at", t.updated_at);
        for (const auto& jr : jt.value("responses", json::array())) {
          FakeTicketReply r;
          get(jr, "id", r.id);
          get(jr, "message", r.message);
          get(jr, "from", r.from);
          get(jr, "created_at", r.created_at);
          t.responses.push_back(r);
        }
        a.tickets.push_back(t);
      }
      out.accounts.push_back(a);
    }
    for (const auto& jl : root.value("locations", json::array())) {
      FakeLocation l;
      get(jl, "id", l.id);
      get(jl, "country_code", l.country_code);
      get(jl, "city", l.city);
      get(jl, "host", l.host);
      get(jl, "flag", l.flag);
      for (const auto& jn : jl.value("nodes", json::array())) {
        FakeNode n;
        get(jn, "protocol", n.protocol);
        get(jn, "id", n.id);
        get(jn, "host", n.host);
        get(jn, "capacity", n.capacity);
        l.nodes.push_back(n);
      }
      out.locations.push_back(l);
    }
    const json configs = root.value("openvpn_configs", json::object());
    for (const auto& [key, value] : configs.items()) {
      // A key that is not a number makes stoull throw invalid_argument, and a value that is not a
      // string makes get throw. Both are caught below.
      out.openvpn_configs[std::stoull(key)] = value.get<std::string>();
    }
    get(root, "ip_location", out.ip_location);
    get(root, "ip_country_code", out.ip_country_code);
    // Reached only when the whole document was read, so callers never see a half-filled seed.
    seed = std::move(out);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// ---- test CA ----

namespace {

// Runs openssl with the given arguments, output discarded; true on exit status 0. Spawned: a
// service's process may have threads (exec_image.h).
bool run_openssl(const std::vector<std::string>& args) {
  // `openssl` is the program name, and posix_spawnp looks it up through PATH.
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ExecImage image(std::move(argv), own_environment());
  // Standard output is opened on /dev/null first, and only then is standard error duplicated from
  // it. Reversing the two actions would leave standard error on the caller's descriptor.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed =
      ::posix_spawnp(&pid, image.path(), &actions, nullptr, image.argv(), image.envp());
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp reports failure by its return value. No child exists then, so there is nothing to
  // wait for.
  if (failed != 0) return false;
  int status = 0;
  pid_t ended = -1;
  // Retries only when a signal interrupted the wait. Any other error leaves `ended` at -1, which
  // counts as failure below.
  while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // A child killed by a signal is not WIFEXITED, so it counts as a failure like a nonzero exit.
  return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string. On
// failure the constructor returns with `dir_` empty and no files made.
FakeTls::FakeTls(const std::vector<std::string>& ips) {
  std::string pattern = (std::filesystem::temp_directory_path() / "hl-fake-tls-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  dir_ = pattern;
  std::string san = "subjectAltName=";
  for (std::size_t i = 0; i < ips.size(); ++i)
    san += (i ? ",IP:" : "IP:") + ips[i];
  {
    // The inner scope closes the stream, flushing the extension file before openssl reads it in
    // the third step.
    std::ofstream ext(dir_ + "/server.ext");
    ext << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  }
  const std::string d = dir_ + "/";
  ok_ = run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                     "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
                     "/CN=Harrowlyne Test CA"}) &&
        run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", d + "server.key", "-out", d + "server.csr", "-subj",
                     "/CN=" + (ips.empty() ? std::string("127.0.0.1") : ips[0])}) &&
        run_openssl({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
                     d + "ca.key", "-CAcreateserial", "-out", d + "server.pem", "-days", "2",
                     "-extfile", d + "server.ext"});
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
FakeTls::~FakeTls() {
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// These paths name the files written by the constructor, so they exist only when it succeeded.
std::string FakeTls::ca_file() const {
  return dir_ + "/ca.pem";
}
std::string FakeTls::cert_file() const {
  return dir_ + "/server.pem";
}
std::string FakeTls::key_file() const {
  return dir_ + "/server.key";
}

}  // namespace hl::test
