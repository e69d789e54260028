#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace {

struct Customer {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> email;
  std::vector<std::uint64_t> tags;
  double volume = 0;
};

}  // namespace

template <>
struct hl::json::Schema<Customer> {
  static constexpr std::string_view name = "struct Customer";
  static constexpr auto fields = std::make_tuple(
      hl::json::required("id", &Customer::id), hl::json::required("name", &Customer::name),
      hl::json::optional("email", &Customer::email).array_required(),
      hl::json::defaulted("tags", &Customer::tags),
      hl::json::with_default("volume", &Customer::volume, 0.7));
};

namespace {

TEST(JsonSchema, Compiles) {
  auto parsed = hl::json::parse<Customer>("{}");
  (void)parsed;
  (void)hl::json::to_string(Customer{});
  (void)hl::json::from_value<std::vector<Customer>>(nlohmann::json::array());
}

}  // namespace
