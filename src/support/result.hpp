/*
 * Carries success or failure through return values. Both constructors convert implicitly, so a
 * function can return a plain value or make_error(...) directly, and the caller tests the result
 * before reading either side.
 */
#pragma once
// Errors as values: a Result holds either a value or the error text a caller shows or passes on.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace dorvane_lib {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Picks the alternative by position, so no conversion between T and Error can select the wrong
  // one.
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Throws std::bad_variant_access when the result holds an error.
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(data_).message; }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Call only after ok() returned false: dereferencing an empty optional is undefined, whereas the
  // variant in the general template throws.
  const std::string& error() const { return *error_; }

 private:
  // Presence marks the failure, so an empty message still counts as one.
  std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace dorvane_lib
