#pragma once
// Schema tables: each record declares its fields once, and that table drives reading (from text
// through Reader, from a value tree through Cursor) and writing (through Writer).
//
//   template <> struct hl::json::Schema<Customer> {
//     static constexpr std::string_view name = "struct Customer";
//     // Optional: defaults to name + " with N elements".
//     static constexpr std::string_view array_length_text = "struct Customer with 3 elements";
//     static constexpr auto fields = std::make_tuple(
//         hl::json::required("id", &Customer::id),
//         hl::json::required("name", &Customer::name),
//         hl::json::optional("email", &Customer::email));
//   };
//
// Reading rules: keys match exactly; unknown keys are skipped (still checked to be well-formed);
// a known key twice is "duplicate field `k`"; after the object the first missing field without a
// default in declared order is "missing field `k`"; the array form takes the fields in declared
// order, a missing required one being "invalid length I, expected <array_length_text>" with I the
// field's position. Values are never converted between JSON types (Codec below).
//
// A field's codec is Codec<M> unless given with .with_codec<C>(); a codec is a type with
//   template <class Src> static bool read(Src& src, M& out);   // Src: Reader or Cursor
//   static void write(Writer& writer, const M& value);

#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/cursor.h"
#include "core/json/reader.h"
#include "core/json/secret_keys.h"
#include "core/json/writer.h"

namespace hl::json {

template <class T>
struct Schema;  // specialised once per record

template <class T>
concept HasSchema = requires {
  { Schema<T>::name } -> std::convertible_to<std::string_view>;
  Schema<T>::fields;
};

template <class T>
struct Codec;  // specialised per value type

// What a missing key (object form) or a missing trailing element (array form) does.
enum class Missing : std::uint8_t {
  Fail,   // "missing field" / "invalid length"
  Reset,  // the member becomes M{} (std::nullopt for an optional)
  Keep,   // the member keeps the value of a default-constructed record
  Value,  // the member becomes the field's default_value
};

struct NoDefault {};
struct DefaultCodec {};

template <class T, class M, class C = DefaultCodec, class D = NoDefault>
struct Field {
  using record_type = T;
  using member_type = M;
  using codec_type = std::conditional_t<std::is_same_v<C, DefaultCodec>, Codec<M>, C>;

  std::string_view key;
  M T::*member;
  Missing in_object;
  Missing in_array;
  D default_value{};

  // The array form must hold this field even though the object form may leave it out.
  constexpr Field array_required() const {
    Field copy = *this;
    copy.in_array = Missing::Fail;
    return copy;
  }
  // Read and write this field with codec C2 instead of Codec<M>.
  template <class C2>
  constexpr Field<T, M, C2, D> with_codec() const {
    return {key, member, in_object, in_array, default_value};
  }
};

// Must be present in both forms.
template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Missing::Fail, Missing::Fail, NoDefault{}};
}
// std::optional member: missing or null gives std::nullopt (in both forms).
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  return {key, member, Missing::Reset, Missing::Reset, NoDefault{}};
}
// Missing gives the member's value in a default-constructed record.
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Missing::Keep, Missing::Keep, NoDefault{}};
}
// Missing gives `value` (a literal: a number, a bool, a const char* for a text).
template <class T, class M, class D>
constexpr Field<T, M, DefaultCodec, D> with_default(std::string_view key, M T::*member, D value) {
  return {key, member, Missing::Value, Missing::Value, value};
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Src>
bool place_in_object(Src& src) {
  if (!src.error().has_position()) src.place_error_in_object();
  return false;
}
template <class Src>
bool place_in_array(Src& src) {
  if (!src.error().has_position()) src.place_error_in_array();
  return false;
}

template <class T>
std::string array_length_text() {
  if constexpr (requires { Schema<T>::array_length_text; }) {
    if (!std::string_view(Schema<T>::array_length_text).empty()) {
      return std::string(Schema<T>::array_length_text);
    }
  }
  constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(Schema<T>::fields)>>;
  return std::string(Schema<T>::name) + " with " + std::to_string(n) + " elements";
}

template <class F, class Src>
bool read_field(const F& field, Src& src, typename F::record_type& out) {
  // A value under a secret key is never quoted in a message, in either form of the record (D7).
  const bool outer = src.set_value_secret(is_secret_key(field.key));
  const bool ok = F::codec_type::read(src, out.*(field.member));
  src.set_value_secret(outer);
  return ok;
}

// Applies a missing field's rule; false means the field is required.
template <class F>
bool apply_missing(const F& field, Missing rule, typename F::record_type& out) {
  using M = typename F::member_type;
  switch (rule) {
    case Missing::Fail:
      return false;
    case Missing::Reset:
      out.*(field.member) = M{};
      return true;
    case Missing::Keep:
      return true;
    case Missing::Value:
      if constexpr (!std::is_same_v<std::decay_t<decltype(field.default_value)>, NoDefault>) {
        out.*(field.member) = M(field.default_value);
      }
      return true;
  }
  return true;
}

template <class Fields, class Fn>
void for_each_field(const Fields& fields, Fn&& fn) {
  std::apply(
      [&](const auto&... field) {
        std::size_t index = 0;
        (fn(index++, field), ...);
      },
      fields);
}

template <class T, class Src>
bool read_record(Src& src, T& out) {
  constexpr auto& fields = Schema<T>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(fields)>>;
  Form form;
  if (!src.begin_record(Schema<T>::name, form)) return false;
  out = T{};
  if (form == Form::Object) {
    std::bitset<n == 0 ? 1 : n> seen;
    std::string key;
    for (;;) {
      bool has = false;
      if (!src.next_key(has, key)) return false;
      if (!has) break;
      std::size_t found = n;
      for_each_field(fields, [&](std::size_t index, const auto& field) {
        if (found == n && field.key == key) found = index;
      });
      if (found == n) {
        if (!src.object_colon() || !src.skip_value()) return false;
        continue;
      }
      if (seen[found]) {
        src.fail(duplicate_field_message(key));
        return place_in_object(src);
      }
      seen[found] = true;
      if (!src.object_colon()) return false;
      bool ok = true;
      for_each_field(fields, [&](std::size_t index, const auto& field) {
        if (index == found) ok = read_field(field, src, out);
      });
      if (!ok) return place_in_object(src);
    }
    if (!src.end_object()) return false;
    bool ok = true;
    for_each_field(fields, [&](std::size_t index, const auto& field) {
      if (!ok || seen[index]) return;
      if (!apply_missing(field, field.in_object, out)) {
        ok = false;
        src.fail_here(missing_field_message(field.key));
      }
    });
    return ok;
  }
  bool exhausted = false;
  bool ok = true;
  for_each_field(fields, [&](std::size_t index, const auto& field) {
    if (!ok) return;
    bool has = false;
    if (!exhausted) {
      if (!src.next_element(has)) {
        ok = false;
        return;
      }
      exhausted = !has;
    }
    if (has) {
      if (!read_field(field, src, out)) ok = place_in_array(src);
    } else if (!apply_missing(field, field.in_array, out)) {
      src.fail(invalid_length_message(index, array_length_text<T>()));
      ok = place_in_array(src);
    }
  });
  if (!ok) return false;
  return src.end_array();
}

template <class T>
void write_record(Writer& writer, const T& value) {
  writer.begin_object();
  for_each_field(Schema<T>::fields, [&](std::size_t, const auto& field) {
    using F = std::decay_t<decltype(field)>;
    writer.key(field.key);
    F::codec_type::write(writer, value.*(field.member));
  });
  writer.end_object();
}

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  return "integer";
}

}  // namespace detail

// Records with a schema table.
template <HasSchema T>
struct Codec<T> {
  template <class Src>
  static bool read(Src& src, T& out) {
    return detail::read_record(src, out);
  }
  static void write(Writer& writer, const T& value) { detail::write_record(writer, value); }
};

template <>
struct Codec<bool> {
  template <class Src>
  static bool read(Src& src, bool& out) {
    return src.read_bool(out);
  }
  static void write(Writer& writer, bool value) { writer.bool_value(value); }
};

// Integers: only JSON integers within the type's range ("invalid value: integer `-1`, expected
// u64"); a fraction or exponent is "invalid type: floating point `1.0`, expected u64".
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8) struct Codec<T> {
  template <class Src>
  static bool read(Src& src, T& out) {
    constexpr std::string_view expected = detail::integer_name<T>();
    Number number;
    if (!src.read_number(number, expected)) return false;
    switch (number.kind) {
      case Number::Kind::Unsigned:
        if (number.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(number.u);
          return true;
        }
        return src.fail_here(
            invalid_value_message(describe_number(number, src.value_secret()), expected));
      case Number::Kind::Signed:
        if (std::is_signed_v<T> &&
            number.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(number.i);
          return true;
        }
        return src.fail_here(
            invalid_value_message(describe_number(number, src.value_secret()), expected));
      case Number::Kind::Float:
        break;
    }
    return src.fail_here(
        invalid_type_message(describe_number(number, src.value_secret()), expected));
  }
  static void write(Writer& writer, T value) {
    if constexpr (std::is_signed_v<T>) {
      writer.i64_value(value);
    } else {
      writer.u64_value(value);
    }
  }
};

// Any JSON number; integers become their floating-point value.
template <>
struct Codec<double> {
  template <class Src>
  static bool read(Src& src, double& out) {
    Number number;
    if (!src.read_number(number, "f64")) return false;
    switch (number.kind) {
      case Number::Kind::Unsigned:
        out = static_cast<double>(number.u);
        break;
      case Number::Kind::Signed:
        out = static_cast<double>(number.i);
        break;
      case Number::Kind::Float:
        out = number.d;
        break;
    }
    return true;
  }
  static void write(Writer& writer, double value) { writer.f64_value(value); }
};

template <>
struct Codec<std::string> {
  template <class Src>
  static bool read(Src& src, std::string& out) {
    return src.read_string(out);
  }
  static void write(Writer& writer, const std::string& value) { writer.string_value(value); }
};

// null gives std::nullopt; anything else is read as T. Absent is written as null.
template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static bool read(Src& src, std::optional<T>& out) {
    bool is_null = false;
    if (!src.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    return Codec<T>::read(src, out.emplace());
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(writer, *value);
    } else {
      writer.null_value();
    }
  }
};

// A list: a JSON array only ("a sequence"); any failing element fails the whole list.
template <class T>
struct Codec<std::vector<T>> {
  template <class Src>
  static bool read(Src& src, std::vector<T>& out) {
    out.clear();
    if (!src.begin_array("a sequence")) return false;
    for (;;) {
      bool has = false;
      if (!src.next_element(has)) return false;
      if (!has) break;
      if (!Codec<T>::read(src, out.emplace_back())) return detail::place_in_array(src);
    }
    return src.end_array();
  }
  static void write(Writer& writer, const std::vector<T>& value) {
    writer.begin_array();
    for (const auto& element : value)
      Codec<T>::write(writer, element);
    writer.end_array();
  }
};

// A map with text keys: a JSON object only ("a map"); a repeated key keeps the later value;
// written in ascending byte order of the keys.
template <class T>
struct Codec<std::map<std::string, T>> {
  template <class Src>
  static bool read(Src& src, std::map<std::string, T>& out) {
    out.clear();
    if (!src.begin_object("a map")) return false;
    std::string key;
    for (;;) {
      bool has = false;
      if (!src.next_key(has, key)) return false;
      if (!has) break;
      if (!src.object_colon()) return false;
      T value{};
      if (!Codec<T>::read(src, value)) return detail::place_in_object(src);
      out.insert_or_assign(key, std::move(value));
    }
    return src.end_object();
  }
  static void write(Writer& writer, const std::map<std::string, T>& value) {
    writer.begin_object();
    for (const auto& [key, element] : value) {
      writer.key(key);
      Codec<T>::write(writer, element);
    }
    writer.end_object();
  }
};

// Any JSON value kept whole (null included; wrap in std::optional to make null absent).
template <>
struct Codec<nlohmann::json> {
  template <class Src>
  static bool read(Src& src, nlohmann::json& out) {
    return src.read_value(out);
  }
  static void write(Writer& writer, const nlohmann::json& value) { writer.json_value(value); }
};

}  // namespace hl::json
