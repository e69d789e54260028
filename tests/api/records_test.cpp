// The service's records: what each reader accepts, what it refuses and with which message, and
// the exact text the writers produce. One table per record family.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/client/conversions.h"
#include "api/client/endpoints.h"
#include "api/client/records.h"

namespace hl::api {
namespace {

// The reader's message without its position; "<ok>" when the text decodes.
template <class T>
std::string reader_message(std::string_view text) {
  auto parsed = json::parse<T>(text);
  if (parsed.ok()) return "<ok>";
  const std::string& full = parsed.error().text();
  auto at = full.rfind(" at line ");
  return at == std::string::npos ? full : full.substr(0, at);
}

template <class T>
T decoded(std::string_view text) {
  auto parsed = json::parse<T>(text);
  // A decode failure is recorded but does not end the test; a default-built T is returned so later
  // checks still run, which requires T to be default-constructible.
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error().text();
  return parsed.ok() ? std::move(parsed).value() : T{};
}

struct ErrorCase {
  const char* body;
  const char* message;  // "<ok>" for a body that decodes
};

template <class T>
void expect_messages(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    // Each failing case is reported together with its body.
    EXPECT_EQ(reader_message<T>(c.body), c.message) << c.body;
  }
}

// ---- envelope ----

TEST(EnvelopeRecord, ReaderMessages) {
  using List = Envelope<std::vector<Invoice>>;
  using One = Envelope<Profile>;
  // Besides objects, Envelope also reads a positional array: "[]" is too short, and a fourth
  // element counts as trailing characters. Unknown keys such as links are skipped, meta may be any
  // JSON value, and trailing whitespace, including \r\n, is allowed.
  expect_messages<List>({
      {"{}", "missing field `data`"},
      {"", "EOF while parsing a value"},
      {R"({"data": null})", "invalid type: null, expected a sequence"},
      {R"({"data": [], "message": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"data": [], "data": []})", "duplicate field `data`"},
      {R"({"data": []} x)", "trailing characters"},
      {"[]", "invalid length 0, expected struct Envelope with 3 elements"},
      {R"([[], null, null, 1])", "trailing characters"},
      {R"("text")", "invalid type: string \"text\", expected struct Envelope"},
      {R"({"data": [{"id": 1}, {"order_no": "x"}]})", "missing field `id`"},
      {R"({"data": [], "message": null, "meta": {"page": [1, {"a": null}]}})", "<ok>"},
      {R"({"data": [], "meta": "x"})", "<ok>"},
      {R"({"data": [], "meta": 3.5})", "<ok>"},
      {R"({"links": {"next": [1, 2, {"x": null}]}, "data": []})", "<ok>"},
      {"{\"data\": []}\r\n  \n", "<ok>"},
      {R"([[{"id": 4}]])", "<ok>"},
  });
  // Key names are case-sensitive: "Data" is an unknown key, so data is reported missing. A null
  // data is refused for a struct just as for a sequence.
  expect_messages<One>({{R"({"data": null})", "invalid type: null, expected struct Profile"},
                        {R"({"Data": {}})", "missing field `data`"}});
}

TEST(EnvelopeRecord, PositionIsWhereReadingStopped) {
  // The position is where reading stopped: for "{}", column 2 is the closing brace.
  auto parsed = json::parse<Envelope<Profile>>("{}");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().text(), "missing field `data` at line 1 column 2");
}

TEST(EnvelopeRecord, KeepsMetaAndMessage) {
  auto env = decoded<Envelope<std::vector<Invoice>>>(
      R"({"data": [], "message": "ok", "meta": {"total": 0}})");
  EXPECT_TRUE(env.data.empty());
  EXPECT_EQ(env.message, "ok");
  ASSERT_TRUE(env.meta.has_value());
  // meta is kept as a raw JSON value and can be indexed by key.
  EXPECT_EQ((*env.meta)["total"], 0);
}

// ---- account records ----

// A value under a secret key is never quoted, whichever form the record comes in; values under
// other keys still are.
TEST(AccountRecords, MessagesNeverQuoteSecretValues) {
  // Masking follows the field, not the value's type. An access_token of any type, or a token given
  // in place of the ApiToken struct, shows as "***" in both object and array form, while the same
  // integer under token_type is quoted as is.
  expect_messages<AuthData>({
      {R"({"token": "eyJsecret", "customer": {"id": 1, "email": "e"}})",
       "invalid type: string \"***\", expected struct ApiToken"},
      {R"(["eyJsecret", {"id": 1, "email": "e"}])",
       "invalid type: string \"***\", expected struct ApiToken"},
      {R"({"token": {"access_token": 4242, "token_type": "B"}})",
       "invalid type: integer `***`, expected a string"},
      {R"({"token": {"access_token": "t", "token_type": 4242}})",
       "invalid type: integer `4242`, expected a string"},
  });
  // A floating-point challenge_token is masked as well, so masking is not limited to strings and
  // integers.
  expect_messages<TwoFactorChallenge>({
      {R"({"two_factor_required": true, "challenge_token": 1.5})",
       "invalid type: floating point `***`, expected a string"},
  });
}

TEST(AccountRecords, ReaderMessages) {
  // id must be a non-negative integer; 7.0 is refused even though it is whole, and so is a quoted
  // number. In array form the message counts 3 elements, yet two are enough.
  expect_messages<Customer>({
      {R"({"id": -1, "email": "a"})", "invalid value: integer `-1`, expected u64"},
      {R"({"id": 7.0, "email": "a"})", "invalid type: floating point `7.0`, expected u64"},
      {R"({"id": "7", "email": "a"})", "invalid type: string \"7\", expected u64"},
      {R"({"id": 7, "email": "a", "email": "b"})", "duplicate field `email`"},
      {R"({"id": 7})", "missing field `email`"},
      {R"([7])", "invalid length 1, expected struct Customer with 3 elements"},
      {R"([7, "a"])", "<ok>"},
  });
  // token_type and expires_at may be absent or null. A two-element array is refused here, although
  // a two-element Customer array passes above.
  expect_messages<ApiToken>({
      {R"({"access_token": "t"})", "<ok>"},
      {R"({"access_token": "t", "token_type": null})", "<ok>"},
      {R"({"token_type": "Bearer"})", "missing field `access_token`"},
      {R"({"access_token": "t", "token_type": "Bearer"})", "<ok>"},
      {R"({"access_token": "t", "token_type": "Bearer", "expires_at": null})", "<ok>"},
      {R"(["t", "Bearer"])", "invalid length 2, expected struct ApiToken with 3 elements"},
  });
  expect_messages<AuthData>({
      {R"({"token": {"access_token": "t", "token_type": "B"}})", "missing field `customer`"},
      {R"([])", "invalid length 0, expected struct AuthData with 2 elements"},
  });
  // two_factor_required must be a real boolean; the integer 1 is refused.
  expect_messages<TwoFactorChallenge>({
      {R"({"two_factor_required": true})", "missing field `challenge_token`"},
      {R"({"two_factor_required": 1, "challenge_token": "c", "expires_in": 5})",
       "invalid type: integer `1`, expected a boolean"},
  });
  // two_factor_enabled may be absent but not null; email may never be null.
  expect_messages<Profile>({
      {R"({"id": 1, "email": "e", "two_factor_enabled": null})",
       "invalid type: null, expected a boolean"},
      {R"({"id": 1, "email": null})", "invalid type: null, expected a string"},
      {R"({"id": 1, "email": "e"})", "<ok>"},
      {R"([1])", "invalid length 1, expected struct Profile with 13 elements"},
      {R"([1, "e"])", "<ok>"},
  });
}

TEST(AccountRecords, ProfileDefaultsAndWriterKeepsEveryKey) {
  // Missing booleans default to false. The writer emits every known key in a fixed order, with
  // null for absent optionals, and drops the unknown "extra".
  Profile p = decoded<Profile>(R"({"id": 5, "email": "a@b.c", "name": null, "extra": {"x": [1]}})");
  EXPECT_FALSE(p.two_factor_enabled);
  EXPECT_FALSE(p.email_verified);
  EXPECT_FALSE(p.name.has_value());
  EXPECT_EQ(serialize_profile(p),
            R"({"id":5,"email":"a@b.c","name":null,"first_name":null,"last_name":null,)"
            R"("phone":null,"address":null,"city":null,"postal_code":null,"country":null,)"
            R"("dob":null,"two_factor_enabled":false,"email_verified":false})");
}

TEST(AccountRecords, ProfilePatchFromArgumentAndItsBody) {
  struct Case {
    nlohmann::json argument;
    const char* body_or_message;
  };
  // An object argument fills fields by name and ignores unknown keys. An array fills them by
  // position, first_name then last_name, and refuses nine elements. An empty phone stays "" rather
  // than null. Each written body always holds all eight keys.
  const std::vector<Case> cases = {
      {{{"city", "Oslo"}},
       R"({"first_name":null,"last_name":null,"phone":null,"address":null,"city":"Oslo",)"
       R"("postal_code":null,"country":null,"dob":null})"},
      {nlohmann::json::object(),
       R"({"first_name":null,"last_name":null,"phone":null,"address":null,"city":null,)"
       R"("postal_code":null,"country":null,"dob":null})"},
      {nlohmann::json::array({"Ada", "Lovelace"}),
       R"({"first_name":"Ada","last_name":"Lovelace","phone":null,"address":null,"city":null,)"
       R"("postal_code":null,"country":null,"dob":null})"},
      {{{"phone", ""}, {"unknown", 1}},
       R"({"first_name":null,"last_name":null,"phone":"","address":null,"city":null,)"
       R"("postal_code":null,"country":null,"dob":null})"},
      {{{"phone", 5}}, "invalid type: integer `5`, expected a string"},
      {nlohmann::json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9"}),
       "invalid length 9, expected fewer elements in array"},
      {nullptr, "invalid type: null, expected struct ProfilePatch"},
  };
  for (const auto& c : cases) {
    auto patch = json::from_value<ProfilePatch>(c.argument);
    std::string got = patch.ok() ? json::to_string(*patch) : patch.error().text();
    EXPECT_EQ(got, c.body_or_message) << c.argument.dump();
  }
}

TEST(AccountRecords, RequestBodies) {
  // The platform's device name: "Harrowlyne Linux" or "Harrowlyne Windows".
  const std::string device(kDeviceName);
  // The email is trimmed, including the no-break space and the newline, while the password keeps
  // its spaces. In the two-factor request only the code is trimmed, not the challenge token.
  EXPECT_EQ(json::to_string(make_login_request(" \u00a0a@b.c\n", "  pw  ")),
            R"({"email":"a@b.c","password":"  pw  ","device_name":")" + device + R"("})");
  EXPECT_EQ(json::to_string(make_two_factor_request(" tok ", "\t123456 ")),
            R"({"challenge_token":" tok ","code":"123456","device_name":")" + device + R"("})");
  EXPECT_TRUE(device == "Harrowlyne Linux" || device == "Harrowlyne Windows") << device;
}

// ---- subscription records ----

constexpr std::string_view kMinimalSubscription =
    R"({"id": 1, "status": 1, "package": {}, "vpn": {"provisioned": true}})";

std::string subscription_with(std::string_view extra) {
  std::string text(kMinimalSubscription);
  // Inserts ", extra" just before the final brace. With "amount": 10 the text ends in
  // {"provisioned": true}, "amount": 10}. Repeating a key already present makes a duplicate.
  text.insert(text.size() - 1, std::string(", ") + std::string(extra));
  return text;
}

TEST(SubscriptionRecords, MinimalObjectTakesDefaults) {
  // Only id, status, package and vpn are required. Everything else takes empty, zero, false or
  // absent, and vpn fields other than provisioned take their defaults.
  Subscription s = decoded<Subscription>(kMinimalSubscription);
  EXPECT_EQ(s.order_no, "");
  EXPECT_EQ(s.status_label, "");
  EXPECT_EQ(s.billing_cycle, 0u);
  EXPECT_EQ(s.amount, 0.0);
  EXPECT_EQ(s.discount, 0.0);
  EXPECT_FALSE(s.is_auto_renew);
  EXPECT_FALSE(s.currency.has_value());
  EXPECT_FALSE(s.expires_at.has_value());
  EXPECT_EQ(s.package, SubscriptionPackageRef{});
  EXPECT_EQ(s.vpn, (VpnCredentials{true, false, {}, {}, {}, {}}));
}

TEST(SubscriptionRecords, ReaderMessages) {
  // The strings built by subscription_with are temporaries that last until this whole call ends,
  // so the c_str() pointers stay valid while the cases are compared.
  expect_messages<Subscription>({
      {R"({"id": 1, "status": 1, "package": {}})", "missing field `vpn`"},
      {R"({"id": 1, "status": 1, "package": {}, "vpn": null})",
       "invalid type: null, expected struct VpnCredentials"},
      {R"({"id": 1, "status": 1, "package": {}, "vpn": {}})", "missing field `provisioned`"},
      {R"({"status": 1, "vpn": {"provisioned": true}})", "missing field `id`"},
      {R"({"id": 1, "package": {}})", "missing field `status`"},
      {subscription_with(R"("status_label": null)").c_str(),
       "invalid type: null, expected a string"},
      {subscription_with(R"("order_no": null)").c_str(), "invalid type: null, expected a string"},
      {subscription_with(R"("discount": null)").c_str(), "invalid type: null, expected f64"},
      {subscription_with(R"("amount": "9.99")").c_str(),
       "invalid type: string \"9.99\", expected f64"},
      {subscription_with(R"("currency": "EUR")").c_str(),
       "invalid type: string \"EUR\", expected struct Currency"},
      {subscription_with(R"("is_auto_renew": 1)").c_str(),
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id": "1", "status": 1, "package": {}, "vpn": {"provisioned": true}})",
       "invalid type: string \"1\", expected u64"},
      {R"({"id": -1, "status": 1, "package": {}, "vpn": {"provisioned": true}})",
       "invalid value: integer `-1`, expected u64"},
      {subscription_with(R"("status": 2)").c_str(), "duplicate field `status`"},
      {subscription_with(R"("x": {"nested": [1, {"a": null}]})").c_str(), "<ok>"},
      {"[7]", "invalid length 2, expected struct Subscription with 18 elements"},
      {subscription_with(R"("package": 1)").c_str(), "duplicate field `package`"},
  });
  // The package reference's positional form starts with its numeric id, so a name string in first
  // place is refused, and three elements are too many.
  expect_messages<SubscriptionPackageRef>({
      {R"(["basic"])", "invalid type: string \"basic\", expected u64"},
      {"[3]", "<ok>"},
      {R"([3, "a", 1])", "trailing characters"},
  });
  expect_messages<VpnCredentials>(
      {{"[]", "invalid length 0, expected struct VpnCredentials with 6 elements"}});
  expect_messages<OpenVpnConfigPayload>({
      {R"({"content": null})", "invalid type: null, expected a string"},
      {R"({"order_id": 1})", "missing field `content`"},
      {R"([1, 2])", "invalid length 8, expected struct OpenVpnConfigPayload with 11 elements"},
      {R"({"content": ""})", "<ok>"},
  });
}

TEST(SubscriptionRecords, ValuesAsSent) {
  // An integer amount reads as 10.0, and a status outside the labelled codes is kept as sent. A
  // null currency is absent, while {} gives a default Currency. A null port_id stays empty, and
  // missing order_id and server_id read as 0.
  EXPECT_EQ(decoded<Subscription>(subscription_with(R"("amount": 10)")).amount, 10.0);
  Subscription seven = decoded<Subscription>(
      R"({"id": 1, "status": 7, "package": {}, "vpn": {"provisioned": true}})");
  EXPECT_EQ(seven.status, 7u);
  EXPECT_FALSE(decoded<Subscription>(subscription_with(R"("currency": null)")).currency);
  EXPECT_EQ(decoded<Subscription>(subscription_with(R"("currency": {})")).currency, Currency{});
  EXPECT_EQ(decoded<SubscriptionPackageRef>("[3]").id, 3u);
  auto payload = decoded<OpenVpnConfigPayload>(R"({"content": "client\n", "port_id": null})");
  EXPECT_EQ(payload.order_id, 0u);
  EXPECT_EQ(payload.server_id, 0u);
  EXPECT_FALSE(payload.port_id);
  EXPECT_EQ(decoded<OpenVpnConfigPayload>(R"({"content": "", "port_id": 3})").port_id, 3u);
}

// ---- subscription rows ----

TEST(SubscriptionSummaries, Rows) {
  Subscription s;
  s.id = 12;
  s.order_no = "ORD-12";
  s.status = 1;
  s.status_label = "Running";
  s.amount = 10;
  s.vpn.password = "secret";
  // The summary relabels the code (1 gives "Active" in place of "Running"), and a non-empty vpn
  // password only sets has_password; the writer prints the amount 10 as 10.0.
  SubscriptionSummary row = subscription_summary_from_record(s);
  EXPECT_EQ(row.status_label, "Active");
  EXPECT_EQ(row.package_name, "VPN");
  EXPECT_EQ(row.currency_symbol, "\u20ac");
  EXPECT_TRUE(row.has_password);
  EXPECT_EQ(serialize_subscription_summary(row),
            "{\"id\":12,\"order_no\":\"ORD-12\",\"status\":1,\"status_label\":\"Active\","
            "\"package_name\":\"VPN\",\"billing_cycle_label\":\"\",\"amount\":10.0,"
            "\"currency_symbol\":\"\u20ac\",\"payment_method\":null,\"payment_status\":null,"
            "\"expires_at\":null,\"suspended\":false,\"username\":null,\"has_password\":true}");

  const char* labels[] = {"Inactive",  "Active",  "Expired",
                          "Cancelled", "Pending", "Cancellation requested"};
  // Codes 0 to 5 always map to this table, whatever status_label the record holds.
  for (std::uint64_t code = 0; code < 6; ++code) {
    s.status = code;
    EXPECT_EQ(subscription_summary_from_record(s).status_label, labels[code]);
  }
  // Any other code falls back to the record's own label, and an empty record label stays empty.
  s.status = 6;
  EXPECT_EQ(subscription_summary_from_record(s).status_label, "Running");
  s.status_label.clear();
  EXPECT_EQ(subscription_summary_from_record(s).status_label, "");

  // An empty package name is kept empty. A currency with no symbol gives the same symbol as no
  // currency at all, while an explicitly empty symbol below stays empty.
  s.package.name = "";
  s.currency = Currency{};
  s.vpn.password = "";
  s.vpn.suspended = true;
  row = subscription_summary_from_record(s);
  EXPECT_EQ(row.package_name, "");
  EXPECT_EQ(row.currency_symbol, "\u20ac");
  EXPECT_FALSE(row.has_password);
  EXPECT_TRUE(row.suspended);
  s.currency->symbol = "";
  s.amount = 9.99;
  row = subscription_summary_from_record(s);
  EXPECT_EQ(row.currency_symbol, "");
  EXPECT_NE(serialize_subscription_summary(row).find("\"amount\":9.99,"), std::string::npos);

  EXPECT_TRUE(subscription_summaries({}).empty());
  Subscription a = s, b = s, c = s;
  a.id = 1;
  b.id = 2;
  c.id = 3;
  // Summaries keep input order, with no sorting: c, a, b gives ids 3, 1, 2.
  auto rows = subscription_summaries({c, a, b});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, 3u);
  EXPECT_EQ(rows[2].id, 2u);
}

// ---- catalogue ----

TEST(ServerCatalogue, ReaderMessages) {
  // A location's id must be a string and nodes may not be null. Unknown keys are skipped at both
  // levels, a node id must be non-negative, and eleven positional elements are too many.
  expect_messages<std::vector<ServerLocation>>({
      {R"([{"nodes": null}])", "invalid type: null, expected a sequence"},
      {R"([{"id": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"country_code": null, "x": {"y": []}, "nodes": [{"z": 1}]}])", "<ok>"},
      {R"([{"nodes": [{"id": -2}]}])", "invalid value: integer `-2`, expected u64"},
      {R"([{"city": "a", "city": "b"}])", "duplicate field `city`"},
      {R"([["de", "DE", "Berlin", null, [], 0, [], [], [], null, 1]])", "trailing characters"},
      {"[5]", "invalid type: integer `5`, expected struct ServerLocation"},
  });
}

TEST(ServerCatalogue, ProfileFromLocation) {
  auto node = [](std::string protocol, std::uint64_t id, std::string host) {
    return ServerNode{std::move(protocol), id, std::move(host), 0};
  };
  struct Case {
    const char* name;
    ServerLocation location;
    std::optional<std::string> id;
    std::string endpoint;
    // An empty profile_name means the profile should be named after the city; the last case has no
    // city and is named after its endpoint.
    std::string profile_name = "";
  };
  // The cases set these rules. A node whose host equals the location's host wins if its protocol
  // fits; otherwise the first node whose protocol equals "openvpn", ignoring case, is used
  // ("openvpn2" is not). An empty node host takes the location's host, and no host at all gives no
  // profile.
  ServerLocation base;
  base.city = "Oslo";
  base.country_code = "no";
  std::vector<Case> cases;
  {
    ServerLocation l = base;
    l.host = "b.example";
    l.nodes = {node("openvpn", 1, "a.example"), node("openvpn", 2, "b.example")};
    cases.push_back({"host names the second node", l, "srv2", "b.example"});
  }
  {
    ServerLocation l = base;
    l.host = "b.example";
    l.nodes = {node("openvpn", 1, "a.example"), node("wireguard", 2, "b.example")};
    cases.push_back({"host names a node of another protocol", l, "srv1", "a.example"});
  }
  {
    ServerLocation l = base;
    l.nodes = {node("wireguard", 1, "a"), node("OpenVPN", 2, "b")};
    cases.push_back({"protocol rule ignores case", l, "srv2", "b"});
  }
  {
    ServerLocation l = base;
    l.nodes = {node("wireguard", 1, "a"), node("openvpn2", 2, "b")};
    cases.push_back({"no openvpn node: no profile", l, std::nullopt, ""});
  }
  {
    ServerLocation l = base;
    l.host = "nowhere";
    l.nodes = {node("wireguard", 1, "a"), node("openvpn", 2, "b")};
    cases.push_back({"unmatched host falls back to protocol", l, "srv2", "b"});
  }
  cases.push_back({"no nodes", base, std::nullopt, ""});
  {
    ServerLocation l = base;
    l.host = "loc.example";
    l.nodes = {node("openvpn", 3, "")};
    cases.push_back({"empty node host takes the location's", l, "srv3", "loc.example"});
  }
  {
    ServerLocation l = base;
    l.nodes = {node("openvpn", 3, "")};
    cases.push_back({"no host at all", l, std::nullopt, ""});
  }
  {
    ServerLocation l;
    l.nodes = {node("openvpn", 0, "h")};
    cases.push_back({"no city: named after endpoint, id 0", l, "srv0", "h", "h"});
  }
  for (auto& c : cases) {
    auto profile = profile_from_location(c.location);
    ASSERT_EQ(profile.has_value(), c.id.has_value()) << c.name;
    if (!profile) continue;
    EXPECT_EQ(profile->id, *c.id) << c.name;
    EXPECT_EQ(profile->endpoint, c.endpoint) << c.name;
    EXPECT_EQ(profile->location, c.endpoint) << c.name;
    EXPECT_EQ(profile->name, c.profile_name.empty() ? "Oslo" : c.profile_name) << c.name;
    EXPECT_EQ(profile->config, "") << c.name;
    EXPECT_FALSE(profile->latency_ms) << c.name;
    // The id is "srv" followed by the server id: "srv2" gives server_id 2.
    EXPECT_EQ(profile->server_id, std::stoull(c.id->substr(3))) << c.name;
    EXPECT_EQ(profile->country_code, c.location.country_code.value_or("")) << c.name;
  }

  // Order kept, skipped ones left out, equal ids not merged.
  ServerLocation a = base, b = base, none = base;
  // Both locations name server 9, so two profiles share the id "srv9" and are both kept; the
  // location without nodes is skipped.
  a.nodes = {node("openvpn", 9, "a")};
  b.nodes = {node("openvpn", 9, "b")};
  auto profiles = profiles_from_locations({a, none, b});
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].endpoint, "a");
  EXPECT_EQ(profiles[1].endpoint, "b");
  EXPECT_EQ(profiles[0].id, profiles[1].id);
}

// ---- invoices ----

TEST(InvoiceRecords, ReaderMessages) {
  // Only id is required. Unknown keys are skipped, duplicates are refused even inside currency,
  // and a one-element array is enough.
  expect_messages<Invoice>({
      {R"({"order_no": "x"})", "missing field `id`"},
      {R"({"id": 1, "amount": "9.99"})", "invalid type: string \"9.99\", expected f64"},
      {R"({"id": 1, "status": null})", "invalid type: null, expected u64"},
      {R"({"id": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id": 1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"id": 1, "status_label": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"id": 1, "currency": "EUR"})",
       "invalid type: string \"EUR\", expected struct InvoiceCurrency"},
      {R"({"id": 1, "currency": {"code": "a", "code": "b"}})", "duplicate field `code`"},
      {R"({"id": 1, "currency": {"code": "a", "rate": 1.5}})", "<ok>"},
      {R"({"id": 1, "order_no": "a", "order_no": "b"})", "duplicate field `order_no`"},
      {R"({"id": 1, "x": [{"y": {}}], "amount": 1})", "<ok>"},
      {"[]", "invalid length 0, expected struct Invoice with 13 elements"},
      {"[5]", "<ok>"},
  });
  expect_messages<InvoiceCurrency>({{R"(["EUR", "e", 1])", "trailing characters"}});
}

TEST(InvoiceRecords, WriterKeepsEveryKey) {
  auto list = decoded<std::vector<Invoice>>(
      R"([{"id": 7}, {"id": 8, "amount": 12, "status_label": "", "currency": {},)"
      R"( "package": "a\"b\\c\nd"}, {"id": 9, "amount": 9.99, "currency": {"symbol": "€"}}])");
  // Every key is written each time. Absent strings become null, but an empty status_label stays
  // "". A currency of {} is written with a null code and symbol, integer 12 becomes 12.0, the
  // quote, backslash and newline are escaped, and non-ASCII text is written as is.
  EXPECT_EQ(serialize_invoice(list),
            R"([{"id":7,"order_no":"","status":0,"status_label":null,"package":null,"amount":0.0,)"
            R"("currency":null,"payment_method":null,"payment_status":null,"issued_at":null,)"
            R"("expires_at":null,"paid_at":null,"pdf_url":null},)"
            R"({"id":8,"order_no":"","status":0,"status_label":"","package":"a\"b\\c\nd",)"
            R"("amount":12.0,"currency":{"code":null,"symbol":null},"payment_method":null,)"
            R"("payment_status":null,"issued_at":null,"expires_at":null,"paid_at":null,)"
            R"("pdf_url":null},)"
            R"({"id":9,"order_no":"","status":0,"status_label":null,"package":null,)"
            R"("amount":9.99,"currency":{"code":null,"symbol":"€"},"payment_method":null,)"
            R"("payment_status":null,"issued_at":null,"expires_at":null,"paid_at":null,)"
            R"("pdf_url":null}])");
  EXPECT_EQ(serialize_invoice({}), "[]");
}

// ---- tickets ----

TEST(TicketRecords, ReaderMessages) {
  // Each response needs its own id. A response in array form is refused at length 0, while a
  // ticket given as a one-element array passes.
  expect_messages<SupportTicket>({
      {R"({"title": "x"})", "missing field `id`"},
      {R"({"id": 1, "responses": null})", "invalid type: null, expected a sequence"},
      {R"({"id": 1, "responses": [{"message": "m"}]})", "missing field `id`"},
      {R"({"id": 1, "message": null})", "invalid type: null, expected a string"},
      {R"({"id": 1, "responses": [{"id": 2, "message": null}]})",
       "invalid type: null, expected a string"},
      {R"({"id": 1, "status": null})", "invalid type: null, expected u64"},
      {R"({"id": "1"})", "invalid type: string \"1\", expected u64"},
      {R"({"id": 1, "responses": [], "responses": []})", "duplicate field `responses`"},
      {R"({"id": 1, "x": {"a": [1]}, "responses": [{"id": 2, "y": [{}]}]})", "<ok>"},
      {"[]", "invalid length 0, expected struct SupportTicket with 8 elements"},
      {R"({"id": 1, "responses": [[]]})",
       "invalid length 0, expected struct TicketResponse with 4 elements"},
      {"[9]", "<ok>"},
  });
}

TEST(TicketRecords, WriterKeepsEveryKey) {
  SupportTicket only_id = decoded<SupportTicket>(R"({"id": 4})");
  // title and message default to "" while status_label and the times default to null.
  EXPECT_EQ(serialize_support_ticket(only_id),
            R"({"id":4,"title":"","message":"","status":0,"status_label":null,)"
            R"("created_at":null,"updated_at":null,"responses":[]})");
  SupportTicket t = decoded<SupportTicket>(
      R"({"id": 5, "message": "line1\nline2 ø", "updated_at": "", "responses": [{"id": 2},)"
      R"( {"id": 1, "from": "admin"}]})");
  // An empty updated_at stays "", and responses keep their order (2 then 1) rather than being
  // sorted by id.
  EXPECT_EQ(serialize_support_ticket(t),
            R"({"id":5,"title":"","message":"line1\nline2 ø","status":0,"status_label":null,)"
            R"("created_at":null,"updated_at":"","responses":[{"id":2,"message":"","from":"",)"
            R"("created_at":null},{"id":1,"message":"","from":"admin","created_at":null}]})");
  EXPECT_EQ(serialize_support_tickets({}), "[]");
}

// ---- public address ----

TEST(PublicAddress, ParsePublicIp) {
  struct Case {
    const char* body;
    std::optional<PublicIp> expected;
  };
  const std::vector<Case> cases = {
      {R"({"ip": " 203.0.113.9\n", "location": " Oslo ", "country_code": " no "})",
       PublicIp{"203.0.113.9", "Oslo", "NO"}},
      {R"({"ip": "0.0.0.0", "location": "x"})", std::nullopt},
      {R"({"ip": "::", "location": "x"})", std::nullopt},
      {R"({"ip": "   ", "location": "x"})", std::nullopt},
      {R"({"location": "x"})", std::nullopt},
      {R"({"ip": null, "location": "x"})", std::nullopt},
      {R"({"ip": "::1"})", PublicIp{"::1", "", std::nullopt}},
      {R"({"ip": "1.2.3.4", "location": null})", std::nullopt},
      {R"({"ip": "1.2.3.4", "country_code": "nor"})", PublicIp{"1.2.3.4", "", std::nullopt}},
      {R"({"ip": "1.2.3.4", "country_code": ""})", PublicIp{"1.2.3.4", "", std::nullopt}},
      {R"({"ip": "1.2.3.4", "country_code": null})", PublicIp{"1.2.3.4", "", std::nullopt}},
      {R"({"ip": "1.2.3.4", "country_code": "é"})", PublicIp{"1.2.3.4", "", "É"}},
      {R"({"ip": "1.2.3.4", "country_code": "ß"})", PublicIp{"1.2.3.4", "", "SS"}},
      {R"({"ip": "1.2.3.4", "timezone": {"name": "UTC"}})", PublicIp{"1.2.3.4", "", std::nullopt}},
      {R"({"ip": "1.2.3.4"} {"ip": "5.6.7.8"})", std::nullopt},
      {R"({"ip": "1.2.3.4"} x)", std::nullopt},
      {R"(["1.2.3.4", "Oslo"])", PublicIp{"1.2.3.4", "Oslo", std::nullopt}},
      {R"(["1.2.3.4", "Oslo", "no", 4])", std::nullopt},
      {R"({"ip": "1.2.3.4", "ip": "1.2.3.4"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_public_ip(c.body), c.expected) << c.body;
}

// ---- in-place bodies ----

TEST(RequestBodies, InPlaceObjectsSortKeys) {
  // Keys are written in sorted order, whatever order they are passed in.
  EXPECT_EQ(object_body({{"title", "t"}, {"message", "m"}}), R"({"message":"m","title":"t"})");
  EXPECT_EQ(
      object_body({{"password_confirmation", "b"}, {"password", "a"}, {"current_password", "c"}}),
      R"({"current_password":"c","password":"a","password_confirmation":"b"})");
}

}  // namespace
}  // namespace hl::api
