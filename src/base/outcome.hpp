// outcome<T>: a value or one message text. Every command ends in its JSON result or one message,
// so fallible functions return this instead of throwing through coroutine frames.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace brackmoor {

// A type of its own rather than a bare string, so that an outcome<std::string> can tell a message
// from a value.
struct failure {
  std::string message;
};

inline failure fail(std::string message) { return failure{std::move(message)}; }

template <class T>
class [[nodiscard]] outcome {
 public:
  // Implicit, as is the constructor from failure, so a function can simply return a value or
  // fail("...").
  outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  outcome(failure f) : v_(std::in_place_index<1>, std::move(f)) {}
  // Accepts anything T can be built from, such as a string literal for outcome<std::string>, which
  // would otherwise need two user-defined conversions in a row. The exclusions leave T, failure
  // and outcome itself to their own constructors.
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, failure> && !std::is_same_v<std::decay_t<U>, outcome>)
  outcome(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Check ok() first. Where asserts are compiled out, std::get still throws
  // std::bad_variant_access on a failed outcome.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  // Moves the value out of an expiring outcome, which lets the macros below bind move-only types.
  // The outcome still answers ok() afterwards.
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_).message; }
  // Returns the bare failure, which converts to an outcome of any other type; this is how an error
  // passes between functions with different results.
  failure take_failure() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  // Index 0 is the value and index 1 the failure; ok() relies on this order.
  std::variant<T, failure> v_;
};

// A variant cannot hold void, so success is stored as the absence of a failure, and a
// default-constructed outcome<void> is a success.
template <>
class [[nodiscard]] outcome<void> {
 public:
  outcome() = default;
  outcome(failure f) : f_(std::move(f)) {}
  bool ok() const { return !f_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(!ok()); return f_->message; }
  failure take_failure() && { assert(!ok()); return std::move(*f_); }

 private:
  std::optional<failure> f_;
};

}  // namespace brackmoor

// Two steps are needed because ## does not expand its operands: the outer macro turns __LINE__
// into its number first, giving names like bm_try_40. Two BM_TRY on one line of the same scope
// would therefore clash.
#define BM_CONCAT_INNER(a, b) a##b
#define BM_CONCAT(a, b) BM_CONCAT_INNER(a, b)

// Inside a function returning outcome<...>: evaluate an outcome, return its failure or bind its value.
#define BM_TRY(lhs, expr)                                                   \
  auto BM_CONCAT(bm_try_, __LINE__) = (expr);                               \
  if (!BM_CONCAT(bm_try_, __LINE__)) return std::move(BM_CONCAT(bm_try_, __LINE__)).take_failure(); \
  lhs = std::move(BM_CONCAT(bm_try_, __LINE__)).value()

// The same inside a coroutine.
#define BM_CO_TRY(lhs, expr)                                                \
  auto BM_CONCAT(bm_try_, __LINE__) = (expr);                               \
  if (!BM_CONCAT(bm_try_, __LINE__)) co_return std::move(BM_CONCAT(bm_try_, __LINE__)).take_failure(); \
  lhs = std::move(BM_CONCAT(bm_try_, __LINE__)).value()

// For outcome<void>.
#define BM_CO_CHECK(expr)                                                   \
  do {                                                                      \
    auto bm_check_ = (expr);                                                \
    if (!bm_check_) co_return std::move(bm_check_).take_failure();          \
  } while (0)
// The do/while makes this one statement, usable under an unbraced if, and keeps bm_check_ in its
// own scope. BM_TRY cannot do that, as the variable it binds must outlive it.
#define BM_CHECK(expr)                                                      \
  do {                                                                      \
    auto bm_check_ = (expr);                                                \
    if (!bm_check_) return std::move(bm_check_).take_failure();             \
  } while (0)
