#pragma once
// Small records used by the JSON layer's tests: one with every kind of field, and a generic
// envelope like the service's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.h"

namespace hl::json::testing {

struct Item {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> note;
  std::vector<std::uint64_t> tags;
  double volume = 0;
  bool on = false;
  friend bool operator==(const Item&, const Item&) = default;
};

template <class T>
struct Envelope {
  T data{};
  std::optional<std::string> message;
  std::optional<nlohmann::json> meta;
};

// The full error text (message and position) of reading `text` as a T, or "" when it reads.
template <class T>
std::string text_error(const std::string& text) {
  T value{};
  JsonError error;
  if (hl::json::parse_into(text, value, error)) return "";
  return error.to_string();
}

}  // namespace hl::json::testing

template <>
struct hl::json::Schema<hl::json::testing::Item> {
  using Item = hl::json::testing::Item;
  static constexpr std::string_view name = "struct Item";
  static constexpr std::string_view array_length_text = "struct Item with 6 elements";
  static constexpr auto fields = std::make_tuple(
      hl::json::required("id", &Item::id), hl::json::required("name", &Item::name),
      hl::json::optional("note", &Item::note), hl::json::defaulted("tags", &Item::tags),
      hl::json::with_default("volume", &Item::volume, 0.7),
      hl::json::with_default("on", &Item::on, true));
};

template <class T>
struct hl::json::Schema<hl::json::testing::Envelope<T>> {
  using E = hl::json::testing::Envelope<T>;
  static constexpr std::string_view name = "struct Envelope";
  static constexpr std::string_view array_length_text = "struct Envelope with 3 elements";
  static constexpr auto fields = std::make_tuple(hl::json::required("data", &E::data),
                                                 hl::json::optional("message", &E::message),
                                                 hl::json::optional("meta", &E::meta));
};
