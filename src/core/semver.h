// Semantic versions and version requirements: a hub manifest names the
// engine versions it can be imported by ("^1.2", ">=1.0, <2.0"), and the
// clone matches this engine's version against it before downloading anything.
// The parser's error texts reach users inside the clone's error, so they are
// fixed (see SemverError).
//
// Version grammar: MAJOR.MINOR.PATCH, each a decimal u64 without a leading
// zero, then optionally `-` and a pre-release (dot-separated identifiers of
// [0-9A-Za-z-], numeric ones without a leading zero) and `+` build metadata.
// Requirement grammar: comparators separated by `,` (blanks allowed around),
// each an operator (= > >= < <= ~ ^ or none, meaning ^) and a version whose
// minor and patch may be left out or be `*`/`x`/`X`; a lone wildcard accepts
// every version. At most 32 comparators.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/text_error.h"

namespace morvex::core {

using SemverError = TextError<struct SemverErrorTag>;

// A pre-release text such as "rc.1"; the empty text is no pre-release and
// orders above every other.
class Prerelease {
 public:
  Prerelease() = default;
  explicit Prerelease(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool operator==(const Prerelease&) const = default;
  std::strong_ordering operator<=>(const Prerelease& other) const;

 private:
  std::string text_;
};

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  Prerelease pre;
  std::string build;

  static Result<SemanticVersion, SemverError> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

enum class SemverOp : uint8_t { exact, greater, greater_eq, less, less_eq, tilde, caret, wildcard };

struct SemverComparator {
  SemverOp op = SemverOp::caret;
  uint64_t major = 0;
  std::optional<uint64_t> minor;
  std::optional<uint64_t> patch;
  Prerelease pre;

  bool matches(const SemanticVersion& version) const;
};

class VersionRequirement {
 public:
  static Result<VersionRequirement, SemverError> parse(std::string_view text);

  // Every comparator holds; a pre-release version matches only when some
  // comparator names the same MAJOR.MINOR.PATCH with a pre-release.
  bool matches(const SemanticVersion& version) const;

  // Empty for a requirement that accepts everything.
  const std::vector<SemverComparator>& comparators() const { return comparators_; }

 private:
  std::vector<SemverComparator> comparators_;
};

}  // namespace morvex::core
