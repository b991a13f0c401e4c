/*
 * Holds either a value or an Error in one variant, with index 0 for the value and 1 for the error.
 * The implicit constructors let a function return either one directly. value(), operator* and
 * operator-> on an error throw std::bad_variant_access, as does error() on a value. Result<void>
 * keeps only a flag and an Error that stays empty on success.
 */
#pragma once
// A small expected-like result: the core reports failures as values carrying one message.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace larkspan {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // Called on an rvalue Result, this moves the value out instead of referring to it.
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace larkspan
