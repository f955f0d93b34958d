// A backslash is refused before anything else inside the path, `..` beside it
// or not, and a NUL byte before any segment is looked at.
#include "hub/protocol/object_path.h"

namespace morvex::hub::protocol {

// The `kind` picks the text, and only `too_long` and `nul_byte` use `number_`, as a byte count and
// as a byte offset. The limit in the `too_long` text is typed out, so a change to `kMaxLength` has
// to be made here as well.
std::string ObjectPathParseError::to_string() const {
  switch (kind_) {
    case Kind::empty:
      return "object path is empty";
    case Kind::too_long:
      return "object path is " + std::to_string(number_) + " bytes; max is 4096";
    case Kind::leading_slash:
      return "object path must not start with `/`";
    case Kind::backslash:
      return "object path must not contain backslash (use forward slash)";
    case Kind::dot_dot_segment:
      return "object path must not contain `..` segment (directory traversal)";
    case Kind::empty_segment:
      return "object path contains empty segment (`//`)";
    case Kind::nul_byte:
      return "object path contains NUL byte at offset " + std::to_string(number_);
  }
  return {};
}

Result<ObjectPath, ObjectPathParseError> ObjectPath::parse(std::string_view text) {
  using Kind = ObjectPathParseError::Kind;
  if (text.empty()) return std::unexpected(ObjectPathParseError(Kind::empty));
  if (text.size() > kMaxLength) return std::unexpected(ObjectPathParseError(Kind::too_long, text.size()));
  // `front()` needs a non-empty text, which the first check has ensured.
  if (text.front() == '/') return std::unexpected(ObjectPathParseError(Kind::leading_slash));
  if (text.find('\\') != std::string_view::npos) return std::unexpected(ObjectPathParseError(Kind::backslash));
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(ObjectPathParseError(Kind::nul_byte, nul));
  size_t start = 0;
  // `<=` gives a trailing slash its own pass: for `a/`, `start` becomes 2, equal to the size, and
  // the empty rest is refused as `empty_segment`. For `a/b`, `start` ends at 4, past the size of
  // 3, and the loop stops.
  while (start <= text.size()) {
    // The last segment has no slash after it, so `find` returns `npos` and `min` cuts that to the
    // end of the text.
    const size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view segment = text.substr(start, slash - start);
    // Only a segment that is exactly `..` is refused; a name such as `..a` passes.
    if (segment == "..") return std::unexpected(ObjectPathParseError(Kind::dot_dot_segment));
    if (segment.empty()) return std::unexpected(ObjectPathParseError(Kind::empty_segment));
    start = slash + 1;
  }
  return ObjectPath(std::string(text));
}

}  // namespace morvex::hub::protocol
