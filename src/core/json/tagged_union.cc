/*
 * Turns a tag into the index its name holds in the caller's list, which InternallyTaggedKind then
 * uses to pick the alternative to read.
 */
#include "core/json/tagged_union.h"

namespace morvex::core::json {

Result<size_t, JsonReadError> read_variant_tag(const JsonContent& tag, ContentSource source,
                                               std::span<const std::string_view> names) {
  if (tag.kind == JsonContent::Kind::string) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == tag.text) return i;
    return std::unexpected(JsonReadError(unknown_variant_message(tag.text, names)));
  }
  // A number counts as a position only in buffered content; from any other source it falls through
  // to the type error below.
  if (tag.kind == JsonContent::Kind::unsigned_integer && source == ContentSource::buffered) {
    if (tag.unsigned_value < names.size()) return static_cast<size_t>(tag.unsigned_value);
    return std::unexpected(JsonReadError(
        invalid_value_message(describe(tag), "variant index 0 <= i < " + std::to_string(names.size()))));
  }
  return std::unexpected(JsonReadError(invalid_type_message(describe(tag), "variant identifier")));
}

}  // namespace morvex::core::json
