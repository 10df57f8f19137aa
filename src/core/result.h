#pragma once
// A value or the error that stands in its place, never both: the one shape of an outcome. The
// framework's and the modules' operations fail with the text the user reads (core::Result<T>, as
// shell::Result<T>), the platform's facilities with a system error (platform::Result<T>).
//
//   core::Result<Lut> parse(std::string_view text) { … return core::failure("Пустой файл"); }
//   platform::Result<Handle> open() { … return windows_error(5); }
//
// A text error is always wrapped (Failed, made by failure()), so that a text value and a failure
// never read alike; an error of a type of its own converts by itself.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

template <class E>
struct Failed {
  E error;
};

using Failure = Failed<std::string>;

inline Failure failure(std::string_view text) { return Failure{std::string(text)}; }

// An error type that could be taken for a value (a text) must come as Failed<E>.
template <class E>
concept StandsAlone = !std::is_convertible_v<const E&, std::string_view>;

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using Error = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failed<E> failed) : state_(std::in_place_index<1>, std::move(failed.error)) {}
  Result(E error)
    requires StandsAlone<E>
      : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using Error = E;

  Result() = default;
  Result(Failed<E> failed) : error_(std::move(failed.error)) {}
  Result(E error)
    requires StandsAlone<E>
      : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }

  // An empty error when ok().
  const E& error() const {
    static const E none{};
    return error_ ? *error_ : none;
  }

 private:
  std::optional<E> error_;
};

}  // namespace core
