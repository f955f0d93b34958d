/*
 * Reads a page of branches back from its JSON payload: the shared page reader is given the variant
 * name and a callback that turns the item list into BranchItem records.
 */
#include "executor/output/branch_payload_readers.h"

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

Result<Branches, json::JsonReadError> read_struct_payload(const json::JsonContent& payload, json::ContentSource source,
                                                          std::type_identity<Branches>) {
  return read_item_list_payload<Branches>(payload, source, "Branches", [source](const json::JsonContent& items) {
    return read_record_list<types::kv_branch::BranchItem>(items, source);
  });
}

}  // namespace morvex::executor::output
