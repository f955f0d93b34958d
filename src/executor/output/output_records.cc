#include "executor/output/output_records.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::output {

namespace {

using types::common::tree_of;


constexpr std::array<core::json::FieldSpec, 1> kInferenceUnloadFields{{{"unloaded", true}}};
constexpr std::array<core::json::FieldSpec, 3> kRemoteFrontierFields{
    {{"branch", true}, {"base", true}, {"local_version", false}}};
constexpr std::array<core::json::FieldSpec, 6> kRemoteOriginFields{{{"remote_url", true},
                                                                    {"dataset", true},
                                                                    {"branch", true},
                                                                    {"manifest_hash", true},
                                                                    {"fetched_at_micros", true},
                                                                    {"base_frontier", true}}};

// Values are read as their keys (or places) are met, so the first wrongly
// typed value wins over a missing key or a short array.
Result<void, core::json::JsonReadError> read_remote_origin_values(const core::json::JsonContent& value,
                                                                  std::span<const core::json::FieldSpec> fields,
                                                                  std::string_view name,
                                                                  core::json::ContentSource source,
                                                                  const core::json::FieldRead& read,
                                                                  uint32_t array_optional = 0) {
  if (value.kind == core::json::JsonContent::Kind::sequence)
    return types::common::read_result_values(value, fields, name, source, read, array_optional);
  return core::json::read_record_fields(value, fields, name, source, core::json::RepeatedFields::refused, 0, read);
}

}  // namespace

nlohmann::json RemoteOriginFrontierInfo::to_value_tree() const { return tree_of(*this); }
nlohmann::json RemoteOriginInfo::to_value_tree() const { return tree_of(*this); }
nlohmann::json InferenceUnloadResult::to_value_tree() const { return tree_of(*this); }

Result<RemoteOriginFrontierInfo, core::json::JsonReadError> RemoteOriginFrontierInfo::deserialize(
    const core::json::JsonContent& value, core::json::ContentSource source) {
  namespace json = core::json;
  RemoteOriginFrontierInfo entry;
  MORVEX_TRY(read_remote_origin_values(
      value, kRemoteFrontierFields, "RemoteOriginFrontierInfo", source,
      [&](size_t field, const json::JsonContent* member) -> Result<void, json::JsonReadError> {
        if (field == 0) {
          MORVEX_ASSIGN_OR_RETURN(entry.branch, json::read_string(*member));
        } else if (field == 1) {
          MORVEX_ASSIGN_OR_RETURN(entry.base, json::read_string(*member));
        } else if (member != nullptr) {
          MORVEX_ASSIGN_OR_RETURN(entry.local_version, json::read_u64(*member));
        }
        return {};
      },
      /*array_optional=*/1u << 2));
  return entry;
}

Result<RemoteOriginInfo, core::json::JsonReadError> RemoteOriginInfo::deserialize(const core::json::JsonContent& value,
                                                                                  core::json::ContentSource source) {
  namespace json = core::json;
  RemoteOriginInfo origin;
  MORVEX_TRY(read_remote_origin_values(
      value, kRemoteOriginFields, "RemoteOriginInfo", source,
      [&](size_t field, const json::JsonContent* member) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(origin.remote_url, json::read_string(*member));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(origin.dataset, json::read_string(*member));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(origin.branch, json::read_string(*member));
            return {};
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(origin.manifest_hash, json::read_string(*member));
            return {};
          }
          case 4: {
            MORVEX_ASSIGN_OR_RETURN(origin.fetched_at_micros, json::read_u64(*member));
            return {};
          }
          default: {
            if (member->kind != json::JsonContent::Kind::sequence)
              return std::unexpected(
                  json::JsonReadError(json::invalid_type_message(json::describe(*member), "a sequence")));
            origin.base_frontier.clear();
            for (const auto& element : member->items) {
              MORVEX_ASSIGN_OR_RETURN(RemoteOriginFrontierInfo entry,
                                      RemoteOriginFrontierInfo::deserialize(element, source));
              origin.base_frontier.push_back(std::move(entry));
            }
            return {};
          }
        }
      }));
  return origin;
}

Result<InferenceUnloadResult, core::json::JsonReadError> InferenceUnloadResult::deserialize(
    const core::json::JsonContent& value, core::json::ContentSource source) {
  return types::common::read_result_record<InferenceUnloadResult>(
      value, kInferenceUnloadFields, "InferenceUnloadResult", source,
      [](const core::json::BoundFields& fields) -> Result<InferenceUnloadResult, core::json::JsonReadError> {
        InferenceUnloadResult result;
        MORVEX_ASSIGN_OR_RETURN(result.unloaded, core::json::read_bool(*fields[0]));
        return result;
      });
}

}  // namespace morvex::executor::output
