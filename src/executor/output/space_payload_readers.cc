#include "executor/output/space_payload_readers.h"

#include <array>

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 3> kSpaceCreatePayloadKeys{
    {{"space", true}, {"effect", true}, {"commit", false}}};
constexpr std::array<json::FieldSpec, 5> kSpaceDeletePayloadKeys{
    {{"space", true}, {"force", true}, {"deleted_rows", true}, {"effect", true}, {"commit", false}}};

}  // namespace

Result<SpaceList, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                           json::ContentSource source, std::type_identity<SpaceList>) {
  return read_item_list_payload<SpaceList>(payload, source, "SpaceList", read_text_list);
}

Result<SpaceCreateResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<SpaceCreateResult>) {
  SpaceCreateResult result;
  MORVEX_TRY(read_payload_keys(
      payload, "SpaceCreateResult", kSpaceCreatePayloadKeys,
      [&](size_t key, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
        if (key == 0) {
          MORVEX_ASSIGN_OR_RETURN(result.space, json::read_string(*value));
        } else if (key == 1) {
          MORVEX_ASSIGN_OR_RETURN(result.effect, MutationEffect::deserialize(*value, source));
        } else {
          MORVEX_ASSIGN_OR_RETURN(result.commit, types::common::read_optional_receipt(value, source));
        }
        return {};
      }));
  return result;
}

Result<SpaceDeleteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<SpaceDeleteResult>) {
  SpaceDeleteResult result;
  MORVEX_TRY(read_payload_keys(
      payload, "SpaceDeleteResult", kSpaceDeletePayloadKeys,
      [&](size_t key, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
        switch (key) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(result.space, json::read_string(*value));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(result.force, json::read_bool(*value));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(result.deleted_rows, json::read_u64(*value));
            return {};
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(result.effect, MutationEffect::deserialize(*value, source));
            return {};
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(result.commit, types::common::read_optional_receipt(value, source));
            return {};
          }
        }
      }));
  return result;
}

}  // namespace morvex::executor::output
