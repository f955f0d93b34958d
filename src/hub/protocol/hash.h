// The hub's content address: `blake3:` and 64 lower-case hex digits, naming
// every manifest, object and chunk by the digest of its bytes. The text is
// kept exactly as parsed, so two hashes are equal when their texts are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::hub::protocol {

// Why a text is not a hash; only the first failing check is reported.
class HashParseError {
 public:
  enum class Kind : uint8_t { empty, missing_algorithm, unsupported_algorithm, wrong_length, bad_character };

  static HashParseError empty() { return HashParseError(Kind::empty); }
  static HashParseError missing_algorithm() { return HashParseError(Kind::missing_algorithm); }
  static HashParseError unsupported_algorithm(std::string algorithm);
  static HashParseError wrong_length(size_t actual);
  static HashParseError bad_character(size_t offset);

  Kind kind() const { return kind_; }
  const std::string& algorithm() const { return algorithm_; }
  // The digest's length (wrong_length) or the offset of its first bad byte
  // (bad_character), in bytes after the colon.
  size_t position() const { return position_; }

  std::string to_string() const;
  std::string debug_string() const;
  bool operator==(const HashParseError&) const = default;

 private:
  explicit HashParseError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string algorithm_;
  size_t position_ = 0;
};

class Hash {
 public:
  // The zero digest: only so that records can be built member by member by
  // their readers, which assign every hash they hold.
  Hash() : text_("blake3:0000000000000000000000000000000000000000000000000000000000000000") {}
  static constexpr std::string_view kPrefix = "blake3:";
  static constexpr size_t kDigestHexLength = 64;

  static Result<Hash, HashParseError> parse(std::string_view text);
  // The text is taken over whether or not it parses.
  static Result<Hash, HashParseError> parse(std::string&& text);

  // The part before the first colon: "blake3" for every hash.
  std::string_view algorithm() const;
  const std::string& text() const { return text_; }
  std::string to_string() const { return text_; }

  bool operator==(const Hash&) const = default;
  auto operator<=>(const Hash&) const = default;

 private:
  explicit Hash(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace morvex::hub::protocol

template <>
struct std::hash<morvex::hub::protocol::Hash> {
  size_t operator()(const morvex::hub::protocol::Hash& hash) const noexcept {
    return std::hash<std::string>()(hash.text());
  }
};
