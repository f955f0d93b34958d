/*
 * Turns the hub's wire records into command records in two steps: write the wire record to a JSON
 * tree, then read the target from that tree. A failure in either step ends as the same schema
 * mismatch error, with the step's own message attached. Records with date-times take the path
 * whose first step can fail; the info response goes straight to the second.
 */
#include "executor/types/hub/hub_record_conversions.h"

#include <nlohmann/json.hpp>

#include "executor/error/error_codes.h"

namespace morvex::executor::types::hub {

namespace {

// Step two of every conversion: the target read from the wire record's tree.
template <class Target>
error::ExecutorResult<Target> read_converted(const nlohmann::json& tree) {
  auto target = Target::deserialize(tree);
  // A target that cannot be read, for instance for lack of a required key, yields only the error,
  // never a half-filled record.
  if (!target) return std::unexpected(hub_schema_mismatch(target.error().message()));
  return std::move(*target);
}

// The wire records holding date-times check them writable first: that is
// the only way their writer can fail.
template <class Target, class Wire>
error::ExecutorResult<Target> convert_dated(const Wire& wire) {
  // Yields a result rather than a plain tree, so it must be checked before the tree is used.
  auto tree = wire.to_json_value();
  if (!tree) return std::unexpected(hub_schema_mismatch(tree.error().to_string()));
  return read_converted<Target>(*tree);
}

}  // namespace

// The reason goes at the very end, after "upgrade morvex: ", so the fixed text stays the same
// whichever step failed.
error::ExecutorError hub_schema_mismatch(std::string_view reason) {
  return error::render_status(
      executor_codes::kUnavailableHubTransport,
      "the hub response does not match this build's schema (a newer hub protocol revision?) \u2014 upgrade morvex: " +
          std::string(reason));
}

// to_value_tree returns the tree directly, so only reading the target can fail here.
error::ExecutorResult<HubInfo> hub_info_from_wire(::morvex::hub::protocol::InfoResponse wire) {
  return read_converted<HubInfo>(wire.to_value_tree());
}

error::ExecutorResult<HubDatasetPage> hub_dataset_page_from_wire(::morvex::hub::protocol::PaginationEnvelope wire) {
  return convert_dated<HubDatasetPage>(wire);
}

error::ExecutorResult<HubDatasetCard> hub_dataset_card_from_wire(::morvex::hub::protocol::DatasetCard wire) {
  return convert_dated<HubDatasetCard>(wire);
}

error::ExecutorResult<HubRefList> hub_ref_list_from_wire(::morvex::hub::protocol::RefList wire) {
  return convert_dated<HubRefList>(wire);
}

error::ExecutorResult<HubYankedList> hub_yanked_list_from_wire(::morvex::hub::protocol::YankedList wire) {
  return convert_dated<HubYankedList>(wire);
}

}  // namespace morvex::executor::types::hub
