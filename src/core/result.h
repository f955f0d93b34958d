// The result type of every fallible operation, and the two macros that
// propagate its error. Errors convert to the outer layer's error type through
// that type's converting constructor, so each layer boundary converts in one place.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <utility>

namespace morvex {

// A std::expected that warns when dropped: a silently ignored error is a bug.
template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Result() = default;
  Result(const std::expected<T, E>& other) : std::expected<T, E>(other) {}
  Result(std::expected<T, E>&& other) : std::expected<T, E>(std::move(other)) {}
};

}  // namespace morvex

#define MORVEX_CONCAT_INNER(a, b) a##b
#define MORVEX_CONCAT(a, b) MORVEX_CONCAT_INNER(a, b)

// Evaluates a result; on error returns it (converted) from the enclosing function.
#define MORVEX_TRY(expr)                                        \
  do {                                                          \
    auto morvex_try_result_ = (expr);                           \
    if (!morvex_try_result_.has_value())                        \
      return std::unexpected(std::move(morvex_try_result_).error()); \
  } while (0)

// `MORVEX_ASSIGN_OR_RETURN(auto x, f())` or `MORVEX_ASSIGN_OR_RETURN(x, f())`.
#define MORVEX_ASSIGN_OR_RETURN(lhs, expr) \
  MORVEX_ASSIGN_OR_RETURN_IMPL(MORVEX_CONCAT(morvex_result_, __LINE__), lhs, expr)
#define MORVEX_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)           \
  auto tmp = (expr);                                           \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

// A broken invariant that no caller input can cause: print and abort.
#define MORVEX_CHECK(cond, message)                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "morvex fatal: %s (%s:%d)\n", message, __FILE__, __LINE__); \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
