/*
 * Turns raw text into validated object names and describes why a text was refused.
 * ObjectName::create sends its text through validate_object_text with both strict flags set and
 * wraps it only on success, so an ObjectName never holds text the validator refused. A refusal
 * travels back as an ObjectNameError value, whose kind selects the wording in to_string and
 * debug_string. Nothing here keeps shared state.
 */
#include "storage/object.h"

#include "core/enum_names.h"
#include "core/hex.h"

namespace morvex::storage {

constexpr core::EnumName<ObjectNameError::Kind> kObjectNameErrorKindNames[] = {
    {ObjectNameError::Kind::Empty, "empty"},
    {ObjectNameError::Kind::TooLong, "too_long"},
    {ObjectNameError::Kind::Absolute, "absolute"},
    {ObjectNameError::Kind::EmptyComponent, "empty_component"},
    {ObjectNameError::Kind::TraversalComponent, "traversal_component"},
    {ObjectNameError::Kind::TrailingSlash, "trailing_slash"},
    {ObjectNameError::Kind::InvalidByte, "invalid_byte"},
};
std::string_view name(ObjectNameError::Kind kind) {
  return core::enum_name(kObjectNameErrorKindNames, kind, "unknown");
}

// Uses max(), the same limit the validator compares against, so a text of 1025 bytes reads "object
// name is 1025 bytes; maximum is 1024 bytes".
std::string ObjectNameError::to_string() const {
  switch (kind_) {
    case Kind::Empty: return "object name is empty";
    case Kind::TooLong:
      return "object name is " + std::to_string(actual_) + " bytes; maximum is " + std::to_string(max()) + " bytes";
    case Kind::Absolute: return "object name must be database-relative";
    case Kind::EmptyComponent: return "object name contains an empty component";
    case Kind::TraversalComponent: return "object name contains a traversal component";
    case Kind::TrailingSlash: return "object name must not end with '/'";
    case Kind::InvalidByte: {
      return "object name contains invalid byte 0x" + core::hex_u64(byte_, 2);
    }
  }
  return "object name is invalid";
}

// The offending byte is printed in decimal here and in hex in to_string: a space gives
// InvalidByte(32) here and 0x20 there.
std::string ObjectNameError::debug_string() const {
  switch (kind_) {
    case Kind::Empty: return "Empty";
    case Kind::TooLong:
      return "TooLong { actual: " + std::to_string(actual_) + ", max: " + std::to_string(max()) + " }";
    case Kind::Absolute: return "Absolute";
    case Kind::EmptyComponent: return "EmptyComponent";
    case Kind::TraversalComponent: return "TraversalComponent";
    case Kind::TrailingSlash: return "TrailingSlash";
    case Kind::InvalidByte: return "InvalidByte(" + std::to_string(byte_) + ")";
  }
  return "Unknown";
}

namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale. Bytes of 0x80 and
// above, spaces, backslashes and control bytes all fail.
bool allowed_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

}  // namespace

Result<void, ObjectNameError> validate_object_text(std::string_view text, bool reject_empty,
                                                   bool reject_trailing_slash) {
  // The order of the checks decides which error a text with several faults
  // reports; callers and tests rely on it.
  if (text.empty()) {
    if (reject_empty) return std::unexpected(ObjectNameError::empty());
    return {};
  }
  if (text.size() > kMaxObjectNameBytes) return std::unexpected(ObjectNameError::too_long(text.size()));
  // front() and back() need a non-empty text, which the early return above ensures.
  if (text.front() == '/') return std::unexpected(ObjectNameError::absolute());
  if (reject_trailing_slash && text.back() == '/') return std::unexpected(ObjectNameError::trailing_slash());
  for (char c : text)
    if (!allowed_byte(static_cast<unsigned char>(c)))
      return std::unexpected(ObjectNameError::invalid_byte(static_cast<uint8_t>(c)));
  // Walks the components between slashes. For "a//b" the first pass takes "a" and sets start to 2;
  // the second finds a slash at 2, so the component is empty and not the last, and the text is
  // refused.
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string_view component = text.substr(start, last ? std::string_view::npos : slash - start);
    if (component.empty()) {
      // In prefix mode the text may end with '/', leaving an empty last component.
      bool trailing_allowed = !reject_trailing_slash && last;
      if (!trailing_allowed) return std::unexpected(ObjectNameError::empty_component());
    } else if (component == "." || component == "..") {
      // Only a whole component counts: "a..b" and "..." pass.
      return std::unexpected(ObjectNameError::traversal_component());
    }
    if (last) break;
    // At most text.size(), which substr accepts. With "wal/" start becomes 4 and the last
    // component is empty.
    start = slash + 1;
  }
  return {};
}

Result<ObjectName, ObjectNameError> ObjectName::create(std::string text) {
  // Validation reads the text before it is moved into the name.
  MORVEX_TRY(validate_object_text(text, true, true));
  return ObjectName(std::move(text));
}

// The text needs no escaping, since the allowed bytes include neither quotes nor backslashes.
std::string debug_string(const ObjectName& name) { return "ObjectName(\"" + name.text() + "\")"; }

std::string debug_string(const ObjectPrefix& prefix) { return "ObjectPrefix(\"" + prefix.text() + "\")"; }

}  // namespace morvex::storage
