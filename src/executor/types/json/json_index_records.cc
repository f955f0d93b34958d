/*
 * Converts JSON index types and stored index definitions between records and their wire form. One
 * name table serves writing, reading and name(), so the three agree on the spelling, and the list
 * reader applies the single-definition description to its items.
 */
#include "executor/types/json/json_index_records.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

// A name's position must equal its enumerator's value: numeric is 0, tag 1, text 2. A new
// enumerator needs its name at the matching place.
constexpr std::array<std::string_view, 3> kTypeNames{"numeric", "tag", "text"};
using JsonIndexTypeKind = cj::UnitVariantKind<JsonIndexType, kTypeNames>;

}  // namespace

// The index is not range-checked, so `type` must be a declared enumerator. The view refers to a
// string literal and never expires.
std::string_view name(JsonIndexType type) { return kTypeNames[static_cast<size_t>(type)]; }

Result<JsonIndexType, cj::JsonReadError> read_json_index_type(const cj::JsonContent& content,
                                                              cj::ContentSource source) {
  return JsonIndexTypeKind::read(content, source);
}

// A stored definition: read as met, every place required (a short array is
// refused before its elements), a repeated field refused.
MORVEX_DESCRIBED_RECORD_IN(json_index_records, JsonIndexDefinition,
                           cj::describe<R>(kName, MORVEX_FIELD(name), MORVEX_FIELD(space), MORVEX_FIELD(field_path),
                                           cj::field<JsonIndexTypeKind>("index_type", &R::index_type),
                                           MORVEX_FIELD(created_version), MORVEX_FIELD(created_timestamp))
                               .read(cj::ReadOrder::as_met)
                               .repeats(cj::RepeatedFields::refused)
                               .short_array(cj::ShortArrays::refused_first))

Result<std::vector<JsonIndexDefinition>, cj::JsonReadError> read_json_index_definitions(const cj::JsonContent& content,
                                                                                        cj::ContentSource source) {
  // The Result holds the whole list or an error, never a partial list.
  return cj::ListKind<cj::DescribedKind<json_index_records::JsonIndexDefinitionDescription::kValue>>::read(content,
                                                                                                           source);
}

}  // namespace morvex::executor::types::json
