/*
 * Splits an internally tagged value into its variant's index and the members left over, so that a
 * caller can read the rest as a plain record. Both the object and the array form end in the same
 * TaggedContent, with the tag already removed. Failures are returned as results, and nothing
 * partly split reaches the caller.
 */
#include "inference/wire/tagged_record.h"

#include "core/json/tagged_union.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

std::unexpected<cj::JsonReadError> tagged_fail(std::string message) {
  return std::unexpected(cj::JsonReadError(std::move(message)));
}

}  // namespace

Result<TaggedContent, cj::JsonReadError> split_tagged(const cj::JsonContent& value, cj::ContentSource source,
                                                     std::span<const std::string_view> variant_names,
                                                     std::string_view enum_name, std::string_view tag_key) {
  TaggedContent parts;
  if (value.kind == cj::JsonContent::Kind::map) {
    const cj::JsonContent* tag = nullptr;
    // Lives outside the loop because `tag` may point into it after the walk has ended.
    cj::JsonContent made_tag;  // the tag made up from a packed map
    std::vector<cj::JsonEntry> others;
    const cj::ContentEntries entries = cj::entries_of(value);
    others.reserve(entries.size());
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      if (entry->key == tag_key) {
        // Found during the walk, so a second tag is reported before an unknown variant name in the
        // first.
        if (tag != nullptr) return tagged_fail(cj::duplicate_field_message(tag_key));
        tag = &entry.value_into(made_tag);
      } else if (entry.made_up()) {
        // Made up for this walk: moved, so a packed member stays packed.
        others.push_back(entry.take());
      } else {
        others.push_back(*entry);
      }
    }
    if (tag == nullptr) return tagged_fail(cj::missing_field_message(tag_key));
    MORVEX_ASSIGN_OR_RETURN(parts.variant, cj::read_variant_tag(*tag, source, variant_names));
    parts.rest = cj::JsonContent::map(std::move(others));
    return parts;
  }
  if (value.kind == cj::JsonContent::Kind::sequence) {
    const cj::ContentItems items = cj::items_of(value);
    if (items.empty()) return tagged_fail(cj::missing_field_message(tag_key));
    auto element = items.begin();
    MORVEX_ASSIGN_OR_RETURN(parts.variant, cj::read_variant_tag(*element, source, variant_names));
    // Stepping past the tag first keeps it out of the rest: ["function", x] leaves [x], and
    // ["function"] leaves an empty sequence.
    parts.rest = cj::JsonContent::sequence(std::vector<cj::JsonContent>(++element, items.end()));
    return parts;
  }
  return tagged_fail(cj::invalid_type_message(cj::describe(value), "internally tagged enum " + std::string(enum_name)));
}

}  // namespace morvex::inference::wire
