// Duration: a span of time as whole seconds (u64) plus nanoseconds (below one
// second). std::chrono::nanoseconds holds only about 292 years, while timeouts
// and clocks in the storage engine may be asked for the largest span there is;
// this type holds it, and every conversion to a narrower form saturates.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>

namespace morvex::core {

class Duration {
 public:
  static constexpr uint32_t kNanosPerSecond = 1'000'000'000;

  constexpr Duration() = default;
  // `nanos` beyond one second carries into the seconds (saturating).
  constexpr Duration(uint64_t seconds, uint32_t nanos) {
    uint64_t carry = nanos / kNanosPerSecond;
    if (seconds > std::numeric_limits<uint64_t>::max() - carry) {
      *this = max();
      return;
    }
    seconds_ = seconds + carry;
    nanos_ = nanos % kNanosPerSecond;
  }

  static constexpr Duration zero() { return Duration(); }
  static constexpr Duration max() {
    Duration d;
    d.seconds_ = std::numeric_limits<uint64_t>::max();
    d.nanos_ = kNanosPerSecond - 1;
    return d;
  }
  static constexpr Duration from_secs(uint64_t seconds) { return Duration(seconds, 0); }
  static constexpr Duration from_millis(uint64_t millis) {
    return Duration(millis / 1000, static_cast<uint32_t>(millis % 1000) * 1'000'000u);
  }
  static constexpr Duration from_micros(uint64_t micros) {
    return Duration(micros / 1'000'000, static_cast<uint32_t>(micros % 1'000'000) * 1000u);
  }
  static constexpr Duration from_nanos(uint64_t nanos) {
    return Duration(nanos / kNanosPerSecond, static_cast<uint32_t>(nanos % kNanosPerSecond));
  }
  // Negative spans become zero.
  template <class Rep, class Period>
  static constexpr Duration from_chrono(std::chrono::duration<Rep, Period> d) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return ns <= 0 ? Duration() : from_nanos(static_cast<uint64_t>(ns));
  }

  constexpr uint64_t seconds() const { return seconds_; }
  constexpr uint32_t subsec_nanos() const { return nanos_; }
  constexpr bool is_zero() const { return seconds_ == 0 && nanos_ == 0; }

  // The whole span in nanoseconds; the largest u64 when it does not fit.
  constexpr uint64_t as_nanos_saturating() const {
    unsigned __int128 total = static_cast<unsigned __int128>(seconds_) * kNanosPerSecond + nanos_;
    return total > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(total);
  }
  constexpr uint64_t as_millis_saturating() const {
    unsigned __int128 total = static_cast<unsigned __int128>(seconds_) * 1000 + nanos_ / 1'000'000;
    return total > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(total);
  }
  // For waiting primitives: saturates at the largest std::chrono::nanoseconds.
  constexpr std::chrono::nanoseconds to_chrono() const {
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t ns = as_nanos_saturating();
    return std::chrono::nanoseconds(static_cast<int64_t>(ns > limit ? limit : ns));
  }

  constexpr Duration saturating_add(Duration other) const {
    uint64_t nanos = uint64_t{nanos_} + other.nanos_;
    uint64_t carry = nanos / kNanosPerSecond;
    if (seconds_ > std::numeric_limits<uint64_t>::max() - other.seconds_ ||
        seconds_ + other.seconds_ > std::numeric_limits<uint64_t>::max() - carry) {
      return max();
    }
    return Duration(seconds_ + other.seconds_ + carry, static_cast<uint32_t>(nanos % kNanosPerSecond));
  }
  // Zero when `other` is longer.
  constexpr Duration saturating_sub(Duration other) const {
    if (*this <= other) return Duration();
    uint64_t seconds = seconds_ - other.seconds_;
    uint32_t nanos = nanos_;
    if (nanos < other.nanos_) {
      seconds -= 1;
      nanos += kNanosPerSecond;
    }
    return Duration(seconds, nanos - other.nanos_);
  }

  constexpr auto operator<=>(const Duration&) const = default;

 private:
  uint64_t seconds_ = 0;
  uint32_t nanos_ = 0;
};

// "1.5s", "250ms", "0ns" style rendering for diagnostics.
inline std::string debug_string(Duration d) {
  if (d.subsec_nanos() == 0) return std::to_string(d.seconds()) + "s";
  if (d.seconds() == 0) {
    if (d.subsec_nanos() % 1'000'000 == 0) return std::to_string(d.subsec_nanos() / 1'000'000) + "ms";
    if (d.subsec_nanos() % 1000 == 0) return std::to_string(d.subsec_nanos() / 1000) + "us";
    return std::to_string(d.subsec_nanos()) + "ns";
  }
  std::string frac = std::to_string(d.subsec_nanos());
  frac.insert(0, 9 - frac.size(), '0');
  while (frac.back() == '0') frac.pop_back();
  return std::to_string(d.seconds()) + "." + frac + "s";
}

// The display form of user-facing texts: the largest unit among s, ms, µs
// and ns that leaves a whole part of at least 1, then the fraction's digits
// without trailing zeros ("30s", "1.5s", "250ms", "1.25µs", "0ns").
inline std::string to_string(Duration d) {
  auto decimal = [](uint64_t whole, uint64_t fraction, int digits, const char* unit) {
    std::string out = std::to_string(whole);
    if (fraction != 0) {
      std::string text = std::to_string(fraction);
      text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
      while (text.back() == '0') text.pop_back();
      out += "." + text;
    }
    return out + unit;
  };
  const uint32_t n = d.subsec_nanos();
  if (d.seconds() > 0) return decimal(d.seconds(), n, 9, "s");
  if (n >= 1'000'000) return decimal(n / 1'000'000, n % 1'000'000, 6, "ms");
  if (n >= 1000) return decimal(n / 1000, n % 1000, 3, "\u00b5s");
  return std::to_string(n) + "ns";
}

}  // namespace morvex::core
