// Parsing and matching of semantic versions and requirements (see semver.h).
#include "core/semver.h"

#include <algorithm>
#include <cstdio>

namespace morvex::core {
namespace {

// The part of the text being read. It chooses the wording of errors, and semver_identifier also
// applies the leading-zero rule for pre alone.
enum class semver_Position : uint8_t { major, minor, patch, pre, build };

std::string_view semver_position_name(semver_Position pos) {
  switch (pos) {
    case semver_Position::major: return "major version number";
    case semver_Position::minor: return "minor version number";
    case semver_Position::patch: return "patch version number";
    case semver_Position::pre: return "pre-release identifier";
    case semver_Position::build: return "build metadata";
  }
  return "";
}

// The first character of `text` quoted for a message: 'a', '\n', '\'',
// '\u{7f}'; a non-ASCII character is shown whole as its UTF-8 bytes.
std::string semver_quoted_first_char(std::string_view text) {
  // The text must not be empty. Without the unsigned cast, a platform with signed char would see
  // bytes from 0x80 up as negative and take them for ASCII.
  const auto byte = static_cast<unsigned char>(text.front());
  std::string out = "'";
  if (byte < 0x80) {
    switch (byte) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", byte);
          out += buffer;
        } else {
          out += static_cast<char>(byte);
        }
    }
  } else {
    // The lead byte tells the length of the UTF-8 sequence, so 0xc3 takes two bytes; substr stops
    // at the end of a cut-off sequence.
    size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    out += text.substr(0, length);
  }
  out += "'";
  return out;
}

SemverError semver_unexpected_end(semver_Position pos) {
  return SemverError("unexpected end of input while parsing " + std::string(semver_position_name(pos)));
}
SemverError semver_unexpected_char(semver_Position pos, std::string_view at) {
  return SemverError("unexpected character " + semver_quoted_first_char(at) + " while parsing " +
                     std::string(semver_position_name(pos)));
}
// For a part that was read whole but is followed by something that cannot continue the version;
// semver_unexpected_char is for a part that could not begin.
SemverError semver_unexpected_char_after(semver_Position pos, std::string_view at) {
  return SemverError("unexpected character " + semver_quoted_first_char(at) + " after " + std::string(semver_position_name(pos)));
}
SemverError semver_empty_segment(semver_Position pos) {
  return SemverError("empty identifier segment in " + std::string(semver_position_name(pos)));
}
SemverError semver_leading_zero(semver_Position pos) {
  return SemverError("invalid leading zero in " + std::string(semver_position_name(pos)));
}

// The rest is a view into the caller's text, so that text must outlive it. The same holds for the
// other parse results below.
struct semver_Number {
  uint64_t value;
  std::string_view rest;
};

Result<semver_Number, SemverError> semver_numeric_identifier(std::string_view text, semver_Position pos) {
  size_t length = 0;
  uint64_t value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    // A zero value after at least one digit means the first digit was 0, so "0" passes while "00"
    // and "01" stop at their second digit.
    if (value == 0 && length > 0) return std::unexpected(semver_leading_zero(pos));
    const auto digit = static_cast<uint64_t>(text[length] - '0');
    // Tested before multiplying, because the product could wrap. With value 1844674407370955161
    // the digit 5 still fits and gives UINT64_MAX, while 6 lowers the limit to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::unexpected(SemverError("value of " + std::string(semver_position_name(pos)) + " exceeds u64::MAX"));
    }
    value = value * 10 + digit;
    ++length;
  }
  // Reading stops at the first non-digit without judging it: "12.3" gives 12 and leaves ".3" to
  // the caller.
  if (length > 0) return semver_Number{value, text.substr(length)};
  if (!text.empty()) return std::unexpected(semver_unexpected_char(pos, text));
  return std::unexpected(semver_unexpected_end(pos));
}

struct semver_Identifier {
  std::string_view text;
  std::string_view rest;
};

// Dot-separated [0-9A-Za-z-] segments; pre-release numeric segments may not
// start with 0.
Result<semver_Identifier, SemverError> semver_identifier(std::string_view input, semver_Position pos) {
  // Counts the finished segments with their dots, while segment counts the current one. For
  // "rc.1+b" it goes from 0 to 3 past the dot, then to 4, which splits the input into "rc.1" and
  // "+b".
  size_t accumulated = 0;
  size_t segment = 0;
  bool segment_has_nondigit = false;
  while (true) {
    const size_t at = accumulated + segment;
    const char c = at < input.size() ? input[at] : '\0';
    // Tells a real NUL byte in the input from the placeholder used past its end.
    const bool has = at < input.size();
    if (has && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
      ++segment;
      segment_has_nondigit = true;
      continue;
    }
    if (has && c >= '0' && c <= '9') {
      ++segment;
      continue;
    }
    const bool boundary_is_dot = has && c == '.';
    if (segment == 0) {
      // No identifier at all is returned as empty text, and the caller turns it into an error. A
      // leading dot, a doubled dot or a trailing dot fails here instead.
      if (accumulated == 0 && !boundary_is_dot) return semver_Identifier{"", input};
      return std::unexpected(semver_empty_segment(pos));
    }
    // Only a purely numeric pre-release segment is held to this: "0" and "0a" pass, "01" does not,
    // and build metadata may contain "001".
    if (pos == semver_Position::pre && segment > 1 && !segment_has_nondigit && input[accumulated] == '0') {
      return std::unexpected(semver_leading_zero(pos));
    }
    accumulated += segment;
    if (!boundary_is_dot) return semver_Identifier{input.substr(0, accumulated), input.substr(accumulated)};
    accumulated += 1;
    segment = 0;
    segment_has_nondigit = false;
  }
}

struct semver_Suffix {
  Prerelease pre;
  std::string build;
  std::string_view rest;
  semver_Position pos;
};

// The optional `-pre` and `+build` after a full MAJOR.MINOR.PATCH.
Result<semver_Suffix, SemverError> semver_suffix(std::string_view text, semver_Position pos) {
  // The position starts as the caller's last part and moves on with each suffix read, so a later
  // error names the part just before the offending character.
  semver_Suffix out{Prerelease(), "", text, pos};
  if (!out.rest.empty() && out.rest.front() == '-') {
    out.pos = semver_Position::pre;
    MORVEX_ASSIGN_OR_RETURN(semver_Identifier pre, semver_identifier(out.rest.substr(1), semver_Position::pre));
    if (pre.text.empty()) return std::unexpected(semver_empty_segment(semver_Position::pre));
    out.pre = Prerelease(std::string(pre.text));
    out.rest = pre.rest;
  }
  // Build comes after pre-release, and a hyphen behind the plus belongs to the build text:
  // "1.0.0+a-b" has build "a-b" and no pre-release.
  if (!out.rest.empty() && out.rest.front() == '+') {
    out.pos = semver_Position::build;
    MORVEX_ASSIGN_OR_RETURN(semver_Identifier build, semver_identifier(out.rest.substr(1), semver_Position::build));
    if (build.text.empty()) return std::unexpected(semver_empty_segment(semver_Position::build));
    out.build = std::string(build.text);
    out.rest = build.rest;
  }
  return out;
}

// Returns the character itself so that an error can repeat the wildcard as the user wrote it.
std::optional<char> semver_wildcard(std::string_view text) {
  if (!text.empty() && (text.front() == '*' || text.front() == 'x' || text.front() == 'X')) return text.front();
  return std::nullopt;
}

std::string_view semver_trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

struct semver_ParsedComparator {
  SemverComparator comparator;
  semver_Position pos;
  std::string_view rest;
};

// Reads one comparator from the start of the input and leaves the rest, trimmed of leading blanks,
// for VersionRequirement::parse to check for a comma. The input must come without leading blanks,
// since the operator is looked for at its first character.
Result<semver_ParsedComparator, SemverError> semver_parse_comparator(std::string_view input) {
  SemverComparator out;
  std::string_view text = input;
  // The two-character operators are tried first; otherwise ">=1" would be read as ">" followed by
  // an invalid "=1".
  if (text.starts_with(">=")) {
    out.op = SemverOp::greater_eq, text.remove_prefix(2);
  } else if (text.starts_with("<=")) {
    out.op = SemverOp::less_eq, text.remove_prefix(2);
  } else if (text.starts_with('=')) {
    out.op = SemverOp::exact, text.remove_prefix(1);
  } else if (text.starts_with('>')) {
    out.op = SemverOp::greater, text.remove_prefix(1);
  } else if (text.starts_with('<')) {
    out.op = SemverOp::less, text.remove_prefix(1);
  } else if (text.starts_with('~')) {
    out.op = SemverOp::tilde, text.remove_prefix(1);
  } else if (text.starts_with('^')) {
    out.op = SemverOp::caret, text.remove_prefix(1);
  }
  // Equal sizes mean no operator was removed. This must be taken before the blanks are trimmed,
  // which also shortens the text.
  const bool default_op = text.size() == input.size();
  text = semver_trim_blanks(text);

  semver_Position pos = semver_Position::major;
  MORVEX_ASSIGN_OR_RETURN(semver_Number major, semver_numeric_identifier(text, pos));
  out.major = major.value;
  text = major.rest;
  bool minor_wildcard = false;
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    pos = semver_Position::minor;
    if (semver_wildcard(text)) {
      minor_wildcard = true;
      // Only a comparator without an operator becomes a wildcard one. "1.*" matches any 1.x
      // release, while ">=1.*" keeps its operator and behaves like ">=1".
      if (default_op) out.op = SemverOp::wildcard;
      text.remove_prefix(1);
    } else {
      MORVEX_ASSIGN_OR_RETURN(semver_Number minor, semver_numeric_identifier(text, pos));
      out.minor = minor.value;
      text = minor.rest;
    }
  }
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    pos = semver_Position::patch;
    if (semver_wildcard(text)) {
      if (default_op) out.op = SemverOp::wildcard;
      text.remove_prefix(1);
    } else if (minor_wildcard) {
      return std::unexpected(SemverError("unexpected character after wildcard in version req"));
    } else {
      MORVEX_ASSIGN_OR_RETURN(semver_Number patch, semver_numeric_identifier(text, pos));
      out.patch = patch.value;
      text = patch.rest;
    }
  }
  // A suffix is read only behind a full version. In "1.2-rc" the "-rc" stays in the rest and is
  // reported as a missing comma. Build metadata is checked for form but not kept, as it plays no
  // part in matching.
  if (out.patch) {
    MORVEX_ASSIGN_OR_RETURN(semver_Suffix tail, semver_suffix(text, pos));
    out.pre = std::move(tail.pre);
    pos = tail.pos;
    text = tail.rest;
  }
  return semver_ParsedComparator{std::move(out), pos, semver_trim_blanks(text)};
}

// Parts left out match any number, so "=1.2" accepts 1.2.9. The pre-release must be equal even
// then, so 1.2.9-rc fails against the empty one.
bool semver_matches_exact(const SemverComparator& c, const SemanticVersion& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return false;
  return v.pre == c.pre;
}

// `sign` +1 tests "greater than", -1 "less than".
bool semver_matches_order(const SemverComparator& c, const SemanticVersion& v, int sign) {
  auto beyond = [sign](auto a, auto b) { return sign > 0 ? a > b : a < b; };
  // The first part that differs decides. If all the given parts are equal and one is left out, the
  // version is inside the named range and not beyond it: ">1.2" refuses 1.2.9 and accepts 1.3.0.
  if (v.major != c.major) return beyond(v.major, c.major);
  if (!c.minor) return false;
  if (v.minor != *c.minor) return beyond(v.minor, *c.minor);
  if (!c.patch) return false;
  if (v.patch != *c.patch) return beyond(v.patch, *c.patch);
  return beyond(v.pre, c.pre);
}

// Lets only the patch grow: "~1.2.3" accepts 1.2.9 but neither 1.2.2 nor 1.3.0, and "~1" accepts
// any 1.x release.
bool semver_matches_tilde(const SemverComparator& c, const SemanticVersion& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
  // An empty pre-release orders highest, so a comparator without one lets only releases through
  // here.
  return v.pre >= c.pre;
}

// Keeps the leftmost non-zero part fixed and lets those after it grow: "^1.2.3" accepts 1.9.0,
// "^0.2.3" accepts 0.2.9 but not 0.3.0, and "^0.0.3" allows no other numbers.
bool semver_matches_caret(const SemverComparator& c, const SemanticVersion& v) {
  if (v.major != c.major) return false;
  if (!c.minor) return true;
  const uint64_t minor = *c.minor;
  // With the patch left out, "^1.2" accepts 1.2 and later minors, while "^0.2" accepts 0.2.x
  // alone. Pre-releases pass here and are sorted out by VersionRequirement::matches.
  if (!c.patch) return c.major > 0 ? v.minor >= minor : v.minor == minor;
  const uint64_t patch = *c.patch;
  if (c.major > 0) {
    if (v.minor != minor) return v.minor > minor;
    if (v.patch != patch) return v.patch > patch;
  } else if (minor > 0) {
    if (v.minor != minor) return false;
    if (v.patch != patch) return v.patch > patch;
  } else if (v.minor != minor || v.patch != patch) {
    return false;
  }
  // All three numbers are equal here, so the pre-release decides: "^1.2.3-rc.1" accepts 1.2.3-rc.2
  // and 1.2.3, but not 1.2.3-beta.
  return v.pre >= c.pre;
}

bool semver_all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Compares segment by segment, numbers by value and other text by bytes, with a number below any
// text: "rc.2" is below "rc.10", and "1" is below "alpha".
std::strong_ordering Prerelease::operator<=>(const Prerelease& other) const {
  if (text_.empty() || other.text_.empty()) {
    if (text_.empty() && other.text_.empty()) return std::strong_ordering::equal;
    return text_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::string_view lhs = text_;
  std::string_view rhs = other.text_;
  while (true) {
    // All segments so far were equal, so the text that runs out first is the lower one: "rc" is
    // below "rc.1".
    if (lhs.empty() || rhs.empty()) return lhs.empty() == rhs.empty() ? std::strong_ordering::equal
                                         : lhs.empty()               ? std::strong_ordering::less
                                                                     : std::strong_ordering::greater;
    const std::string_view a = lhs.substr(0, lhs.find('.'));
    const std::string_view b = rhs.substr(0, rhs.find('.'));
    const bool a_num = semver_all_digits(a);
    const bool b_num = semver_all_digits(b);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_num && b_num) {
      // Numeric segments carry no leading zero, so length orders first.
      order = a.size() <=> b.size();
      // At equal length the byte order of digits is their numeric order. Nothing is converted, so
      // a segment too long for 64 bits still compares correctly.
      if (order == 0) order = a.compare(b) <=> 0;
    } else if (a_num != b_num) {
      order = a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a.compare(b) <=> 0;
    }
    if (order != 0) return order;
    // Skips the segment and its dot. The last segment has no dot, and removing more than the view
    // holds would be undefined, hence the minimum.
    lhs.remove_prefix(std::min(lhs.size(), a.size() + 1));
    rhs.remove_prefix(std::min(rhs.size(), b.size() + 1));
  }
  return std::strong_ordering::equal;
}

// Unlike a comparator, a version needs all three numbers and must use up the whole text; blanks
// are not skipped.
Result<SemanticVersion, SemverError> SemanticVersion::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(SemverError("empty string, expected a semver version"));
  SemanticVersion out;
  uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
  const semver_Position positions[] = {semver_Position::major, semver_Position::minor, semver_Position::patch};
  for (int i = 0; i < 3; ++i) {
    MORVEX_ASSIGN_OR_RETURN(semver_Number number, semver_numeric_identifier(text, positions[i]));
    *parts[i] = number.value;
    text = number.rest;
    if (i == 2) break;
    if (text.empty()) return std::unexpected(semver_unexpected_end(positions[i]));
    if (text.front() != '.') return std::unexpected(semver_unexpected_char_after(positions[i], text));
    text.remove_prefix(1);
  }
  MORVEX_ASSIGN_OR_RETURN(semver_Suffix tail, semver_suffix(text, semver_Position::patch));
  if (!tail.rest.empty()) return std::unexpected(semver_unexpected_char_after(tail.pos, tail.rest));
  out.pre = std::move(tail.pre);
  out.build = std::move(tail.build);
  return out;
}

std::string SemanticVersion::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre.text();
  if (!build.empty()) out += "+" + build;
  return out;
}

bool SemverComparator::matches(const SemanticVersion& v) const {
  switch (op) {
    case SemverOp::exact:
    case SemverOp::wildcard: return semver_matches_exact(*this, v);
    case SemverOp::greater: return semver_matches_order(*this, v, 1);
    // The order test is false for versions inside a partly given range, and the exact test covers
    // them: ">=1.2" takes 1.2.0 through the first and 1.3.0 through the second.
    case SemverOp::greater_eq: return semver_matches_exact(*this, v) || semver_matches_order(*this, v, 1);
    case SemverOp::less: return semver_matches_order(*this, v, -1);
    case SemverOp::less_eq: return semver_matches_exact(*this, v) || semver_matches_order(*this, v, -1);
    case SemverOp::tilde: return semver_matches_tilde(*this, v);
    case SemverOp::caret: return semver_matches_caret(*this, v);
  }
  return false;
}

Result<VersionRequirement, SemverError> VersionRequirement::parse(std::string_view input) {
  constexpr size_t kMaxComparators = 32;
  std::string_view text = semver_trim_blanks(input);
  VersionRequirement out;
  // Handled before the loop because semver_parse_comparator needs a number as major. A lone
  // wildcard leaves the comparator list empty.
  if (const auto star = semver_wildcard(text)) {
    const std::string_view rest = semver_trim_blanks(text.substr(1));
    if (rest.empty()) return out;
    if (rest.front() == ',') {
      return std::unexpected(SemverError(std::string("wildcard req (") + *star +
                                         ") must be the only comparator in the version req"));
    }
    return std::unexpected(SemverError("unexpected character after wildcard in version req"));
  }
  while (true) {
    // Kept in a variable rather than returned through the macro, because a failure may still get a
    // better message below. The text has not moved yet and still starts at the failed comparator.
    auto parsed = semver_parse_comparator(text);
    if (!parsed) {
      // A wildcard standing for a whole later comparator is a misuse of `*`,
      // worth its own message.
      if (const auto star = semver_wildcard(text)) {
        const std::string_view rest = semver_trim_blanks(text.substr(1));
        if (rest.empty() || rest.front() == ',') {
          return std::unexpected(SemverError(std::string("wildcard req (") + *star +
                                             ") must be the only comparator in the version req"));
        }
      }
      return std::unexpected(std::move(parsed).error());
    }
    out.comparators_.push_back(std::move(parsed->comparator));
    text = parsed->rest;
    if (text.empty()) return out;
    // The position names the last part read, so "1.2 3" gives "expected comma after minor version
    // number, found '3'".
    if (text.front() != ',') {
      return std::unexpected(SemverError("expected comma after " + std::string(semver_position_name(parsed->pos)) +
                                         ", found " + semver_quoted_first_char(text)));
    }
    text = semver_trim_blanks(text.substr(1));
    // Checked once a comma promises another comparator, so exactly 32 are accepted. A comma with
    // nothing behind it fails in the next round, where the major number is missing.
    if (out.comparators_.size() == kMaxComparators) {
      return std::unexpected(SemverError("excessive number of version comparators"));
    }
  }
}

bool VersionRequirement::matches(const SemanticVersion& version) const {
  for (const auto& comparator : comparators_) {
    if (!comparator.matches(version)) return false;
  }
  // A release needs nothing more. A pre-release goes on to the second pass, and with an empty
  // comparator list it is refused.
  if (version.pre.empty()) return true;
  for (const auto& c : comparators_) {
    // A part left out equals no number, so only a full comparator can admit a pre-release.
    // "^1.2.3-rc.1" admits 1.2.3-rc.2, but 1.2.4-rc.1 is refused here although the caret test
    // accepts it.
    if (c.major == version.major && c.minor == version.minor && c.patch == version.patch && !c.pre.empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace morvex::core
