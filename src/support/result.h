// Errors as values: a Result holds either a value or an error (a message
// string by default). No exception crosses a module boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velnor {

template <class E>
struct Err {
  E error;
};

template <class E>
Err(E) -> Err<E>;

inline Err<std::string> fail(std::string message) { return Err<std::string>{std::move(message)}; }

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> err) : data_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

// A Result for operations that give nothing back on success.
struct Unit {};

template <class E = std::string>
using Outcome = Result<Unit, E>;

inline Outcome<> ok_status() { return Unit{}; }

}  // namespace velnor
