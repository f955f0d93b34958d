#include "executor/types/json/json_index_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

constexpr std::array<std::string_view, 3> kTypeNames{"numeric", "tag", "text"};
constexpr std::array<cj::FieldSpec, 6> kDefinitionFields{{{"name", true},
                                                          {"space", true},
                                                          {"field_path", true},
                                                          {"index_type", true},
                                                          {"created_version", true},
                                                          {"created_timestamp", true}}};

}  // namespace

std::string_view name(JsonIndexType type) { return kTypeNames[static_cast<size_t>(type)]; }

Result<JsonIndexType, cj::JsonReadError> read_json_index_type(const cj::JsonContent& content, cj::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(content, kTypeNames, source));
  return static_cast<JsonIndexType>(index);
}

nlohmann::json JsonIndexDefinition::to_value_tree() const {
  cj::JsonTreeWriter writer;
  write_json(writer);
  return writer.take();
}

Result<JsonIndexDefinition, cj::JsonReadError> JsonIndexDefinition::deserialize(const cj::JsonContent& content,
                                                                                cj::ContentSource source) {
  JsonIndexDefinition record;
  MORVEX_TRY(cj::read_record_fields(
      content, kDefinitionFields, "JsonIndexDefinition", source, cj::RepeatedFields::refused, kDefinitionFields.size(),
      [&](size_t field, const cj::JsonContent* value) -> Result<void, cj::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(record.name, cj::read_string(*value));
            break;
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(record.space, cj::read_string(*value));
            break;
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(record.field_path, cj::read_string(*value));
            break;
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(record.index_type, read_json_index_type(*value, source));
            break;
          }
          case 4: {
            MORVEX_ASSIGN_OR_RETURN(record.created_version, cj::read_u64(*value));
            break;
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(record.created_timestamp, cj::read_u64(*value));
            break;
          }
        }
        return {};
      }));
  return record;
}

Result<JsonIndexDefinition, cj::JsonReadError> JsonIndexDefinition::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

Result<std::vector<JsonIndexDefinition>, cj::JsonReadError> read_json_index_definitions(const cj::JsonContent& content,
                                                                                        cj::ContentSource source) {
  if (content.kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(content), "a sequence")));
  std::vector<JsonIndexDefinition> list;
  list.reserve(content.items.size());
  for (const auto& item : content.items) {
    MORVEX_ASSIGN_OR_RETURN(auto definition, JsonIndexDefinition::deserialize(item, source));
    list.push_back(std::move(definition));
  }
  return list;
}

}  // namespace morvex::executor::types::json
