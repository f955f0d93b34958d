#include "executor/ipc/json_integer_guard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace morvex::executor::ipc {
namespace {

// Every command text passes here, and a vector command is mostly number
// tokens: the scan classifies a byte by one table load and walks digit runs
// and string bodies eight bytes at a time, so a float costs a few steps
// instead of a compare chain and a branch per byte.
constexpr uint8_t kDigit = 1;     // 0-9
constexpr uint8_t kMinus = 2;     // -
constexpr uint8_t kFraction = 4;  // . e E: the token is no integer
constexpr uint8_t kQuote = 8;     // "
constexpr uint8_t kPlus = 16;     // +
constexpr uint8_t kNumberByte = kDigit | kMinus | kFraction | kPlus;
// The bytes a token starts with.
constexpr uint8_t kTokenStart = kDigit | kMinus;
static_assert((kDigit >> 1) == 0 && (kMinus >> 1) == 1, "a start byte's class shifted is its sign's length");

constexpr std::array<uint8_t, 256> byte_classes() {
  std::array<uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[c] = kDigit;
  classes['+'] = kPlus;
  classes['-'] = kMinus;
  classes['.'] = kFraction;
  classes['e'] = kFraction;
  classes['E'] = kFraction;
  classes['"'] = kQuote;
  return classes;
}

constexpr std::array<uint8_t, 256> kClasses = byte_classes();

uint8_t byte_class(char c) { return kClasses[static_cast<uint8_t>(c)]; }

bool is_digit(char c) { return byte_class(c) == kDigit; }

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

uint64_t load8(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Nonzero high bits mark the bytes that are no decimal digit. A byte that is
// marked by neither test is 0x30..0x39; adding 6 carries out of a byte only
// when its high nibble is F, which the first test marks already, so a carry
// can only disturb bytes after the first marked one.
uint64_t non_digit_marks(uint64_t word) {
  const uint64_t nibble = 0xF0F0F0F0F0F0F0F0ULL;
  const uint64_t threes = 0x3030303030303030ULL;
  const uint64_t marks = ((word & nibble) ^ threes) | (((word + 0x0606060606060606ULL) & nibble) ^ threes);
  // Any set bit of a byte becomes its high bit.
  return ((marks | ((marks & ~kHighs) + ~kHighs)) & kHighs);
}

// High bits at the bytes equal to `byte`; exact up to the first such byte.
uint64_t byte_marks(uint64_t word, uint8_t byte) {
  const uint64_t x = word ^ (kOnes * byte);
  return (x - kOnes) & ~x & kHighs;
}

size_t first_marked(uint64_t marks) { return static_cast<size_t>(std::countr_zero(marks)) / 8; }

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

// An integral token starts with a minus sign or a digit (the scan guarantees it).
bool integer_token_fits(std::string_view token) {
  if (token.front() == '-') {
    // The magnitude of the smallest i64 is one more than the largest.
    return digits_within(token.substr(1), uint64_t{1} << 63, 15);
  }
  return digits_within(token, UINT64_MAX, 16);
}

// The end of the token starting at `begin` (the maximal run of number bytes
// from it) and whether a fraction or exponent byte occurs in it.
size_t token_end(std::string_view text, size_t begin, bool& fraction) {
  const size_t size = text.size();
  const char* data = text.data();
  size_t at = begin + 1;
  uint8_t seen = 0;
  while (at < size) {
    if (size - at >= 8) {
      const uint64_t marks = non_digit_marks(load8(data + at));
      if (marks == 0) {
        at += 8;
        continue;
      }
      at += first_marked(marks);
    } else if (is_digit(data[at])) {
      ++at;
      continue;
    }
    const uint8_t k = byte_class(data[at]);
    if ((k & kNumberByte) == 0) break;
    seen |= k;
    ++at;
  }
  fraction = (seen & kFraction) != 0;
  return at;
}

// The position after the string body starting at `at` (just past its opening
// quote): past its closing quote, or past the text's end when it has none. An
// escaped byte, whatever it is, never ends the string. `escapes` counts the
// escape sequences met.
size_t string_end(std::string_view text, size_t at, size_t& escapes) {
  const size_t size = text.size();
  const char* data = text.data();
  while (at < size) {
    if (size - at >= 8) {
      const uint64_t word = load8(data + at);
      const uint64_t marks = byte_marks(word, '"') | byte_marks(word, '\\');
      if (marks == 0) {
        at += 8;
        continue;
      }
      at += first_marked(marks);
    }
    const char c = data[at];
    if (c == '\\') {
      ++escapes;
      at += 2;
    } else if (c == '"') {
      return at + 1;
    } else {
      ++at;
    }
  }
  return at;
}

// The fewest bytes a string body of `raw` bytes holding `escapes` escape
// sequences can stand for, whatever the field makes of it. As text every
// escape takes at most six bytes for at least one. As base64 (canonical
// padding, so a whole number of four-symbol groups) each group gives three
// bytes less the "=" that ends it: a body whose last two bytes are plain
// symbols is not padded at all, and only where an escape might hide an "="
// are both of a full padding assumed.
uint64_t fewest_decoded_bytes(std::string_view body, uint64_t escapes) {
  const uint64_t raw = body.size();
  const uint64_t as_text = raw > 5 * escapes ? raw - 5 * escapes : 0;
  uint64_t padding = 2;
  if (escapes == 0) {
    padding = 0;
    while (padding < 2 && padding < raw && body[raw - 1 - padding] == '=') ++padding;
  }
  const uint64_t groups = as_text / 4;
  const uint64_t as_base64 = groups * 3 > padding ? groups * 3 - padding : 0;
  return std::min(as_text, as_base64);
}

template <bool kScreenStrings>
Result<void, error::ExecutorError> screen_command(std::string_view text) {
  const size_t size = text.size();
  const char* data = text.data();
  size_t i = 0;
  // Only a string, an integer of sixteen digits or more, or a token with a
  // minus or plus sign can be refused, and a run of that many digits fills
  // some eight bytes of a stretch read eight at a time: eight bytes with no
  // quotation mark and no sign that are not all digits are passed at once.
  // Where the scan goes byte-wise again (at eight bytes it cannot pass, or
  // the last few), it first steps back to where the run of number bytes it
  // stands in begins, never before `floor`, where the passing began, so no
  // token is judged from its middle.
  size_t floor = 0;
  size_t words_from = 0;
  bool passing = false;
  while (i < size) {
    if (i >= words_from && size - i >= 8) {
      const uint64_t word = load8(data + i);
      if ((byte_marks(word, '"') | byte_marks(word, '-') | byte_marks(word, '+')) == 0 &&
          non_digit_marks(word) != 0) {
        if (!passing) floor = i;
        passing = true;
        i += 8;
        continue;
      }
      words_from = i + 8;
    }
    if (passing) {
      passing = false;
      while (i > floor && (byte_class(data[i - 1]) & kNumberByte) != 0) --i;
    }
    const char c = text[i];
    const uint8_t k = byte_class(c);
    if (k == kQuote) {
      size_t escapes = 0;
      const size_t end = string_end(text, i + 1, escapes);
      if constexpr (kScreenStrings) {
        const uint64_t raw = end - i - 2;  // less both quotes
        if (raw > kMaxCommandStringBytes) {
          const uint64_t fewest = fewest_decoded_bytes(text.substr(i + 1, raw), escapes);
          if (fewest > kMaxCommandStringBytes) {
            return std::unexpected(error::render_status(
                kJsonStringTooLargeCode, "a JSON string standing for at least " + std::to_string(fewest) +
                                             " bytes exceeds the " +
                                             std::to_string(kMaxCommandStringBytes) + " bytes one stored row holds"));
          }
        }
      }
      i = end;
      continue;
    }
    if ((k & kTokenStart) != 0) {
      // A token with a fraction or an exponent is no integer and always fits.
      // The usual float, an optional minus, one digit, a full stop and up to
      // seven digits before a byte that ends the token, is passed in a few
      // steps whose branches a run of floats keeps predictable.
      const size_t digit_at = i + (k >> 1);  // past a minus sign
      if (size - digit_at >= 10 && is_digit(text[digit_at]) && text[digit_at + 1] == '.') {
        const uint64_t marks = non_digit_marks(load8(text.data() + digit_at + 2));
        if (marks != 0) {
          const size_t end = digit_at + 2 + first_marked(marks);
          if ((byte_class(text[end]) & kNumberByte) == 0) {
            i = end;
            continue;
          }
        }
      }
      bool fraction = false;
      const size_t end = token_end(text, i, fraction);
      if (!fraction && !integer_token_fits(text.substr(i, end - i))) {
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

}  // namespace

Result<void, error::ExecutorError> guard_json_integers(std::string_view text) { return screen_command<false>(text); }

Result<void, error::ExecutorError> guard_command_text(std::string_view text) { return screen_command<true>(text); }

}  // namespace morvex::executor::ipc
