// Parsing works on bytes: lengths and offsets count bytes, and nothing is
// trimmed or case-folded before the checks.
#include "hub/protocol/hash.h"

namespace morvex::hub::protocol {

HashParseError HashParseError::unsupported_algorithm(std::string algorithm) {
  HashParseError error(Kind::unsupported_algorithm);
  error.algorithm_ = std::move(algorithm);
  return error;
}

// `position_` does double duty: here it is the digest's length, for bad_character an offset. Its
// meaning depends on the kind.
HashParseError HashParseError::wrong_length(size_t actual) {
  HashParseError error(Kind::wrong_length);
  error.position_ = actual;
  return error;
}

HashParseError HashParseError::bad_character(size_t offset) {
  HashParseError error(Kind::bad_character);
  error.position_ = offset;
  return error;
}

std::string HashParseError::to_string() const {
  switch (kind_) {
    case Kind::empty:
      return "hash is empty";
    case Kind::missing_algorithm:
      return "hash missing algorithm prefix; expected `<algo>:<hex>`";
    case Kind::unsupported_algorithm:
      return "unsupported hash algorithm: `" + algorithm_ + "` (V1 only supports `blake3`)";
    case Kind::wrong_length:
      return "hash digest length is " + std::to_string(position_) + " hex chars; expected 64";
    case Kind::bad_character:
      return "hash digest contains non-lowercase-hex character at byte offset " + std::to_string(position_);
  }
  return {};
}

// Gives the variant's name and its fields instead of a sentence: a digest of 10 characters yields
// `WrongLength { actual: 10 }`.
std::string HashParseError::debug_string() const {
  switch (kind_) {
    case Kind::empty:
      return "Empty";
    case Kind::missing_algorithm:
      return "MissingAlgorithm";
    case Kind::unsupported_algorithm:
      return "UnsupportedAlgorithm { algorithm: \"" + algorithm_ + "\" }";
    case Kind::wrong_length:
      return "WrongLength { actual: " + std::to_string(position_) + " }";
    case Kind::bad_character:
      return "BadCharacter { offset: " + std::to_string(position_) + " }";
  }
  return {};
}

namespace {

// The first failing check decides the error. Length comes before characters, so a 63-character
// digest with a capital in it is reported as wrong_length with 63.
Result<void, HashParseError> check_hash_text(std::string_view text) {
  if (text.empty()) return std::unexpected(HashParseError::empty());
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(HashParseError::missing_algorithm());
  // The split is at the first colon, so a later one counts as part of the digest. A text that
  // starts with a colon has an empty algorithm and is refused as unsupported, not as missing.
  const std::string_view algorithm = text.substr(0, colon);
  if (algorithm != "blake3") return std::unexpected(HashParseError::unsupported_algorithm(std::string(algorithm)));
  const std::string_view digest = text.substr(colon + 1);
  if (digest.size() != Hash::kDigestHexLength) return std::unexpected(HashParseError::wrong_length(digest.size()));
  for (size_t i = 0; i < digest.size(); ++i) {
    const char c = digest[i];
    // The offset counts from the start of the digest, not of the text. After the 7 bytes of
    // `blake3:`, a `G` at byte 9 of the text is reported at offset 2.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return std::unexpected(HashParseError::bad_character(i));
  }
  return {};
}

}  // namespace

// The view is checked before it is copied, so a refused text is not copied whole.
Result<Hash, HashParseError> Hash::parse(std::string_view text) {
  MORVEX_TRY(check_hash_text(text));
  return Hash(std::string(text));
}

Result<Hash, HashParseError> Hash::parse(std::string&& text) {
  // The text is taken over before the check, so the caller's string is given up even when parsing
  // fails. In return, an accepted text reaches the Hash without a copy.
  std::string owned = std::move(text);
  MORVEX_TRY(check_hash_text(owned));
  return Hash(std::move(owned));
}

// The view points into this Hash and must not outlive it. Text without a colon, which parse
// refuses, would give an empty view.
std::string_view Hash::algorithm() const {
  const size_t colon = text_.find(':');
  return colon == std::string::npos ? std::string_view() : std::string_view(text_).substr(0, colon);
}

}  // namespace morvex::hub::protocol
