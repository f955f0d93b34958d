#include "executor/ipc/json_integer_guard.h"

#include <cstdint>

namespace morvex::executor::ipc {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_byte(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// True when `digits` is one or more decimal digits whose value is at most
// `limit`. Runs short enough that they cannot overflow only check the bytes.
bool digits_within(std::string_view digits, uint64_t limit, size_t always_fits) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!is_digit(c)) return false;
  }
  if (digits.size() <= always_fits) return true;
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// A token starts with a minus sign or a digit (the scan guarantees it).
bool token_fits(std::string_view token) {
  if (token.find_first_of(".eE") != std::string_view::npos) return true;
  if (token.front() == '-') {
    // The magnitude of the smallest i64 is one more than the largest.
    return digits_within(token.substr(1), uint64_t{1} << 63, 15);
  }
  return digits_within(token, UINT64_MAX, 16);
}

}  // namespace

Result<void, error::ExecutorError> guard_json_integers(std::string_view text) {
  const size_t size = text.size();
  size_t i = 0;
  bool in_string = false;
  while (i < size) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        i += 2;  // the escaped byte, whatever it is, never ends the string
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c == '-' || is_digit(c)) {
      // A token with a fraction or an exponent is no integer and always fits:
      // noticed while scanning, so the many floats of a vector cost one pass.
      size_t end = i + 1;
      bool integral = true;
      while (end < size && is_number_byte(text[end])) {
        const char b = text[end];
        integral = integral && b != '.' && b != 'e' && b != 'E';
        ++end;
      }
      if (integral && !token_fits(text.substr(i, end - i))) {
        return std::unexpected(error::render_status(kJsonNumberCode, std::string(kJsonNumberMessage)));
      }
      // The byte that ended the token is examined next, outside a string.
      i = end;
      continue;
    }
    ++i;
  }
  return {};
}

}  // namespace morvex::executor::ipc
