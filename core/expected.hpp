#pragma once
// `qlm::expected` is std::expected where the standard library offers it (GCC 12). clang 14 cannot
// compile libstdc++'s <expected>, and the fuzz build uses clang, so it gets this small stand-in with
// the same surface: bool test, *, ->, value(), error(), has_value(), and expected<void, E>.
// Monadic operations (and_then, transform) are deliberately not used in this code base.
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace qlm {
using std::expected;
using std::unexpected;
}  // namespace qlm
#else
#include <cstdlib>
#include <type_traits>
#include <variant>
namespace qlm {

// Wraps an error so that converting it to an expected picks the error alternative rather than the
// value; the deduction guide lets unexpected(e) be written without naming E.
template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E e) : e_(std::move(e)) {}
  constexpr const E& error() const& { return e_; }
  constexpr E& error() & { return e_; }
  constexpr E&& error() && { return std::move(e_); }

 private:
  E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  // A default-built expected holds a value-initialised T, so it counts as success.
  constexpr expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // The constraint keeps an expected from being taken as its own value, which leaves copying and
  // moving to the implicit constructors; U only has to build a T, so a string literal can
  // initialise expected<std::string, E>.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             std::is_constructible_v<T, U &&>)
  constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // An unexpected<G> converts when E can be built from G, so an error of a related type can be
  // returned directly.
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const { return v_.index() == 0; }
  constexpr explicit operator bool() const { return has_value(); }
  // These accessors do not check: std::get throws std::bad_variant_access when the expected holds
  // an error.
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  // The comma operator runs check() before std::get, so value() aborts rather than throws when no
  // value is held.
  constexpr T& value() & { return check(), std::get<0>(v_); }
  constexpr const T& value() const& { return check(), std::get<0>(v_); }
  constexpr T&& value() && { return check(), std::get<0>(std::move(v_)); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }
  // Returns a copy of the value, or u converted to T when an error is held.
  template <class U>
  constexpr T value_or(U&& u) const& { return has_value() ? **this : static_cast<T>(std::forward<U>(u)); }

 private:
  constexpr void check() const {
    if (!has_value()) std::abort();
  }
  std::variant<T, E> v_;
};

// For void there is no value to keep, so a flag records success; E must be default-constructible
// because e_ exists even on success, and a default-built object succeeds.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : e_(u.error()), ok_(false) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : e_(std::move(u).error()), ok_(false) {}
  constexpr bool has_value() const { return ok_; }
  constexpr explicit operator bool() const { return ok_; }
  constexpr void operator*() const {}
  constexpr void value() const {
    if (!ok_) std::abort();
  }
  constexpr E& error() & { return e_; }
  constexpr const E& error() const& { return e_; }
  constexpr E&& error() && { return std::move(e_); }

 private:
  E e_{};
  bool ok_ = true;
};

}  // namespace qlm
#endif
