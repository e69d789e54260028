/*
 * Result<T> keeps either the value (variant index 0) or an AppError (index 1); implicit
 * constructors let a function return either one directly, and every accessor asserts that the side
 * it reads is the one present. Result<void>, named Status, keeps only a failure flag beside a
 * default AppError. The HL_TRY macros unwrap a Result and return its error early.
 */
#pragma once
// A value or an AppError: the one failure channel of the backend (C++20 has no std::expected).

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/app_error.h"

namespace hl {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(AppError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  // The rvalue overloads move the value or error out; the HL_TRY macros rely on them through
  // std::move(tmp).
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  AppError& error() & {
    assert(!ok());
    return std::get<1>(data_);
  }
  const AppError& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  AppError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<T, AppError> data_;
};

struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unit) {}                                                      // NOLINT
  Result(AppError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  AppError& error() & {
    assert(failed_);
    return error_;
  }
  const AppError& error() const& {
    assert(failed_);
    return error_;
  }
  AppError&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  AppError error_;
  // A default-constructed or Unit-built Status is a success.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace hl

// Propagates a failure to the caller: HL_TRY(auto x, compute()); or HL_TRY_VOID(do_it());
#define HL_CONCAT_INNER(a, b) a##b
#define HL_CONCAT(a, b) HL_CONCAT_INNER(a, b)
// Not wrapped in do/while, so the variable that decl declares stays in the caller's scope;
// __LINE__ gives each use on its own line a distinct temporary name.
#define HL_TRY_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define HL_TRY(decl, expr) HL_TRY_IMPL(HL_CONCAT(hl_try_, __LINE__), decl, expr)
// The do/while makes the macro a single statement that an unbraced if can take.
#define HL_TRY_VOID(expr)                                           \
  do {                                                              \
    auto hl_try_void_ = (expr);                                     \
    if (!hl_try_void_.ok()) return std::move(hl_try_void_).error(); \
  } while (0)
