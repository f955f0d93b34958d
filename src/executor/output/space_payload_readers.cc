#include "executor/output/space_payload_readers.h"

#include <array>

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

constexpr auto kSpaceCommitOmitted = json::left_out;

constexpr auto kSpaceCreatePayload = payload_description(json::describe<SpaceCreateResult>(
    "variant Output::SpaceCreateResult", json::field("space", &SpaceCreateResult::space),
    json::field("effect", &SpaceCreateResult::effect),
    json::field("commit", &SpaceCreateResult::commit, kSpaceCommitOmitted)));

constexpr auto kSpaceDeletePayload = payload_description(json::describe<SpaceDeleteResult>(
    "variant Output::SpaceDeleteResult", json::field("space", &SpaceDeleteResult::space),
    json::field("force", &SpaceDeleteResult::force), json::field("deleted_rows", &SpaceDeleteResult::deleted_rows),
    json::field("effect", &SpaceDeleteResult::effect),
    json::field("commit", &SpaceDeleteResult::commit, kSpaceCommitOmitted)));

}  // namespace

Result<SpaceList, json::JsonReadError> read_struct_payload(const json::JsonContent& payload, json::ContentSource source,
                                                           std::type_identity<SpaceList>) {
  return read_item_list_payload<SpaceList>(payload, source, "SpaceList", read_text_list);
}

Result<SpaceCreateResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<SpaceCreateResult>) {
  return read_described_payload<kSpaceCreatePayload>(payload, source);
}

Result<SpaceDeleteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<SpaceDeleteResult>) {
  return read_described_payload<kSpaceDeletePayload>(payload, source);
}

}  // namespace morvex::executor::output
