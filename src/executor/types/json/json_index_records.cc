#include "executor/types/json/json_index_records.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

constexpr std::array<std::string_view, 3> kTypeNames{"numeric", "tag", "text"};
using JsonIndexTypeKind = cj::UnitVariantKind<JsonIndexType, kTypeNames>;

// A stored definition: read as met, every place required (a short array is
// refused before its elements), a repeated field refused.
constexpr auto kJsonIndexDefinition =
    cj::describe<JsonIndexDefinition>("JsonIndexDefinition", cj::field("name", &JsonIndexDefinition::name),
                                      cj::field("space", &JsonIndexDefinition::space),
                                      cj::field("field_path", &JsonIndexDefinition::field_path),
                                      cj::field<JsonIndexTypeKind>("index_type", &JsonIndexDefinition::index_type),
                                      cj::field("created_version", &JsonIndexDefinition::created_version),
                                      cj::field("created_timestamp", &JsonIndexDefinition::created_timestamp))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused)
        .short_array(cj::ShortArrays::refused_first);

}  // namespace

std::string_view name(JsonIndexType type) { return kTypeNames[static_cast<size_t>(type)]; }

Result<JsonIndexType, cj::JsonReadError> read_json_index_type(const cj::JsonContent& content,
                                                              cj::ContentSource source) {
  return JsonIndexTypeKind::read(content, source);
}

MORVEX_RECORD_CODECS_WITH_TREE(JsonIndexDefinition, kJsonIndexDefinition)

Result<std::vector<JsonIndexDefinition>, cj::JsonReadError> read_json_index_definitions(const cj::JsonContent& content,
                                                                                        cj::ContentSource source) {
  return cj::ListKind<cj::DescribedKind<kJsonIndexDefinition>>::read(content, source);
}

}  // namespace morvex::executor::types::json
