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
    std::vector<cj::JsonEntry> others;
    others.reserve(value.entries.size());
    for (const cj::JsonEntry& entry : value.entries) {
      if (entry.key == tag_key) {
        if (tag != nullptr) return tagged_fail(cj::duplicate_field_message(tag_key));
        tag = &entry.value;
      } else {
        others.push_back(entry);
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
    parts.rest = cj::JsonContent::sequence(std::vector<cj::JsonContent>(++element, items.end()));
    return parts;
  }
  return tagged_fail(cj::invalid_type_message(cj::describe(value), "internally tagged enum " + std::string(enum_name)));
}

}  // namespace morvex::inference::wire
