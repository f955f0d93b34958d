#include "executor/output/branch_payload_readers.h"

#include <array>

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 6> kBranchDeletePayloadKeys{{{"deleted", true},
                                                                  {"effect", true},
                                                                  {"branch", true},
                                                                  {"generation_before", false},
                                                                  {"generation_after", false},
                                                                  {"cleanup", false}}};
constexpr std::array<json::FieldSpec, 1> kRemoteOriginPayloadKeys{{{"origin", false}}};

// An optional generation: nullptr (missing or null) is absent.
Result<std::optional<uint64_t>, json::JsonReadError> read_branch_generation(const json::JsonContent* value) {
  if (value == nullptr) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(uint64_t generation, json::read_u64(*value));
  return std::optional<uint64_t>(generation);
}

}  // namespace

Result<Branches, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                          json::ContentSource source, std::type_identity<Branches>) {
  return read_item_list_payload<Branches>(payload, source, "Branches", [source](const json::JsonContent& items) {
    return read_record_list<types::kv_branch::BranchItem>(items, source);
  });
}

Result<BranchDeleteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                    json::ContentSource source,
                                                                    std::type_identity<BranchDeleteResult>) {
  BranchDeleteResult result;
  MORVEX_TRY(read_payload_keys(
      payload, "BranchDeleteResult", kBranchDeletePayloadKeys,
      [&](size_t key, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
        switch (key) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(result.deleted, json::read_bool(*value));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(result.effect, MutationEffect::deserialize(*value, source));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(result.branch, types::kv_branch::BranchItem::deserialize(*value, source));
            return {};
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(result.generation_before, read_branch_generation(value));
            return {};
          }
          case 4: {
            MORVEX_ASSIGN_OR_RETURN(result.generation_after, read_branch_generation(value));
            return {};
          }
          default: {
            result.cleanup.reset();
            if (value == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(result.cleanup, types::kv_branch::BranchCleanupItem::deserialize(*value, source));
            return {};
          }
        }
      }));
  return result;
}

Result<RemoteOriginResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                    json::ContentSource source,
                                                                    std::type_identity<RemoteOriginResult>) {
  RemoteOriginResult result;
  MORVEX_TRY(read_payload_keys(payload, "RemoteOriginResult", kRemoteOriginPayloadKeys,
                               [&](size_t, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
                                 result.origin.reset();
                                 if (value == nullptr) return {};
                                 MORVEX_ASSIGN_OR_RETURN(result.origin, RemoteOriginInfo::deserialize(*value, source));
                                 return {};
                               }));
  return result;
}

}  // namespace morvex::executor::output
