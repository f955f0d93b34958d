#include "executor/output/branch_payload_readers.h"

#include <array>

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

constexpr auto kBranchDeletePayload = payload_description(json::describe<BranchDeleteResult>(
    "variant Output::BranchDeleteResult", json::field("deleted", &BranchDeleteResult::deleted),
    json::field("effect", &BranchDeleteResult::effect), json::field("branch", &BranchDeleteResult::branch),
    json::field("generation_before", &BranchDeleteResult::generation_before),
    json::field("generation_after", &BranchDeleteResult::generation_after),
    json::field("cleanup", &BranchDeleteResult::cleanup)));

constexpr auto kRemoteOriginPayload = payload_description(json::describe<RemoteOriginResult>(
    "variant Output::RemoteOriginResult", json::field("origin", &RemoteOriginResult::origin)));

}  // namespace

Result<Branches, json::JsonReadError> read_struct_payload(const json::JsonContent& payload, json::ContentSource source,
                                                          std::type_identity<Branches>) {
  return read_item_list_payload<Branches>(payload, source, "Branches", [source](const json::JsonContent& items) {
    return read_record_list<types::kv_branch::BranchItem>(items, source);
  });
}

Result<BranchDeleteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                    json::ContentSource source,
                                                                    std::type_identity<BranchDeleteResult>) {
  return read_described_payload<kBranchDeletePayload>(payload, source);
}

Result<RemoteOriginResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                    json::ContentSource source,
                                                                    std::type_identity<RemoteOriginResult>) {
  return read_described_payload<kRemoteOriginPayload>(payload, source);
}

}  // namespace morvex::executor::output
