// Segments are checked from the left, so the first bad one decides, whether
// it is empty or breaks the segment rule.
#include "hub/protocol/branch_name.h"

namespace morvex::hub::protocol::name {

// The length is kept only for the message and for callers; the refused name itself is not stored.
BranchNameParseError BranchNameParseError::too_long(size_t actual) {
  BranchNameParseError error(Kind::too_long);
  error.length_ = actual;
  return error;
}

BranchNameParseError BranchNameParseError::invalid_segment(std::string segment, DatasetNameParseError reason) {
  BranchNameParseError error(Kind::invalid_segment);
  error.segment_ = std::move(segment);
  error.reason_ = std::move(reason);
  return error;
}

std::string BranchNameParseError::to_string() const {
  switch (kind_) {
    case Kind::empty:
      return "branch name is empty";
    case Kind::too_long:
      // The limit is written out here, so it has to change together with BranchName::kMaxLength.
      return "branch name is " + std::to_string(length_) + " bytes; max is 255";
    case Kind::leading_slash:
      return "branch name must not start with `/`";
    case Kind::trailing_slash:
      return "branch name must not end with `/`";
    case Kind::empty_segment:
      return "branch name must not contain `//` (empty segment)";
    case Kind::invalid_segment:
      return "invalid segment `" + segment_ + "`: " + reason_.to_string();
  }
  return {};
}

// The order of the tests decides which error is given: a lone `/` is reported as a leading slash,
// not a trailing one. An accepted name is stored exactly as written.
Result<BranchName, BranchNameParseError> BranchName::parse(std::string_view text) {
  using Kind = BranchNameParseError::Kind;
  if (text.empty()) return std::unexpected(BranchNameParseError(Kind::empty));
  if (text.size() > kMaxLength) return std::unexpected(BranchNameParseError::too_long(text.size()));
  if (text.front() == '/') return std::unexpected(BranchNameParseError(Kind::leading_slash));
  if (text.back() == '/') return std::unexpected(BranchNameParseError(Kind::trailing_slash));
  size_t start = 0;
  while (start <= text.size()) {
    // The last segment has no slash after it, so the end of the text stands in. For `a/bc` the
    // segments are [0,1) and [2,4); `start` then becomes 5, past the size of 4, and the loop ends.
    const size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view segment = text.substr(start, slash - start);
    // Reached by two slashes in a row: in `a//b` the second round starts at 2 and finds the slash
    // at 2.
    if (segment.empty()) return std::unexpected(BranchNameParseError(Kind::empty_segment));
    auto valid = validate_segment(segment);
    if (!valid) return std::unexpected(BranchNameParseError::invalid_segment(std::string(segment), valid.error()));
    start = slash + 1;
  }
  return BranchName(std::string(text));
}

}  // namespace morvex::hub::protocol::name
