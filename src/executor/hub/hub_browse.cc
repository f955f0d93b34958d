// The browse commands. Each local check runs before the hub URL is
// resolved, so a malformed command fails the same way with or without a
// reachable hub and sends nothing.
#include <optional>
#include <string>

#include "core/date_time.h"
#include "executor/error/error_codes.h"
#include "executor/hub/hub_error_mapping.h"
#include "executor/hub/hub_handler.h"
#include "executor/output/output.h"
#include "executor/types/hub/hub_record_conversions.h"
#include "hub/protocol/dataset_name.h"

namespace morvex::executor::executor {

namespace {

namespace hub = ::morvex::hub;
namespace hub_records = types::hub;

// Also the invalid-argument code for the info, get and refs requests, which have no filter of
// their own; the yanked listing uses kHubSince instead.
constexpr std::string_view kHubFilter = executor_codes::kInvalidArgumentHubFilter;
constexpr std::string_view kHubSince = executor_codes::kInvalidArgumentHubSince;
constexpr std::string_view kHubDatasetMissing = executor_codes::kNotFoundHubDataset;

// Turns command text into the typed name that the transport calls take, so an invalid name ends
// the command before a request is made.
ExecutorResult<hub::protocol::DatasetName> parsed_dataset(const std::string& text) {
  auto name = hub::protocol::DatasetName::parse(text);
  if (!name)
    return std::unexpected(error::render_status(executor_codes::kInvalidArgumentHubDataset,
                                                "dataset name is invalid: " + name.error().to_string()));
  return std::move(*name);
}

// One request's answer converted into the command's record, or the mapped
// failure of the request.
template <class Payload, class Wire, class Convert>
ExecutorResult<Output> converted(Result<Wire, hub::client::ClientError> answer, std::string_view invalid_code,
                                 std::optional<std::string_view> not_found_code, Convert convert) {
  // A failed request is mapped with the codes the caller chose: requests for one named dataset
  // supply a not-found code, the others pass nullopt.
  if (!answer) return std::unexpected(hub_client_error(answer.error(), invalid_code, not_found_code));
  // Conversion can fail as well, and its error is returned as it stands. The answer is owned by
  // this function, so the converter may take its contents.
  MORVEX_ASSIGN_OR_RETURN(auto record, convert(std::move(*answer)));
  return Output(Payload{std::move(record)});
}

// Carries only the selection and the sort order; limit and offset travel separately in the
// PageRequest.
hub::client::DatasetFilter dataset_filter(const command::HubListDatasets& command) {
  hub::client::DatasetFilter filter;
  filter.tasks = command.tasks;
  filter.tags = command.tags;
  filter.primitives = command.primitives;
  filter.license = command.license;
  filter.size_min_bytes = command.size_min_bytes;
  filter.size_max_bytes = command.size_max_bytes;
  // The two enumerations list the same orders in the same sequence.
  static_assert(static_cast<int>(hub::client::DatasetSort::downloads) ==
                    static_cast<int>(hub_records::HubDatasetSort::downloads) &&
                static_cast<int>(hub::client::DatasetSort::recent) ==
                    static_cast<int>(hub_records::HubDatasetSort::recent) &&
                static_cast<int>(hub::client::DatasetSort::name) == static_cast<int>(hub_records::HubDatasetSort::name) &&
                static_cast<int>(hub::client::DatasetSort::size) == static_cast<int>(hub_records::HubDatasetSort::size));
  // Without a sort in the command the filter keeps its own default. The cast relies on the
  // assertions above, so a new sort order needs an assertion there as well.
  if (command.sort) filter.sort = static_cast<hub::client::DatasetSort>(*command.sort);
  return filter;
}

}  // namespace

ExecutorResult<Output> HubHandler::execute_hub_info(const command::HubInfo& command) {
  MORVEX_ASSIGN_OR_RETURN(auto transport, hub_transport(command.hub_url));
  // The request is an argument, so it has finished before converted starts; converted only handles
  // its outcome.
  return converted<output::HubInfoResult>(transport->info(), kHubFilter, std::nullopt,
                                          &hub_records::hub_info_from_wire);
}

ExecutorResult<Output> HubHandler::execute_hub_list_datasets(const command::HubListDatasets& command) {
  // Both ends are allowed: 1 and 200 pass, 0 and 201 are refused. An absent limit passes and is
  // forwarded as absent.
  if (command.limit && (*command.limit < 1 || *command.limit > 200))
    return std::unexpected(error::render_status(kHubFilter, "hub dataset list limit must be in the range 1..=200"));
  // Checked only when both bounds are given. Equal bounds are accepted, so 100 to 100 passes while
  // 200 to 100 is refused.
  if (command.size_min_bytes && command.size_max_bytes && *command.size_min_bytes > *command.size_max_bytes)
    return std::unexpected(error::render_status(
        kHubFilter, "hub dataset size_min_bytes must be less than or equal to size_max_bytes"));
  MORVEX_ASSIGN_OR_RETURN(auto transport, hub_transport(command.hub_url));
  hub::client::PageRequest page{command.limit, command.offset};
  return converted<output::HubDatasets>(transport->list_datasets(dataset_filter(command), page), kHubFilter,
                                        std::nullopt, &hub_records::hub_dataset_page_from_wire);
}

ExecutorResult<Output> HubHandler::execute_hub_get_dataset(const command::HubGetDataset& command) {
  // The parsed name must come before hub_transport: if both the name and the hub URL are bad, the
  // caller sees the name error.
  MORVEX_ASSIGN_OR_RETURN(auto name, parsed_dataset(command.name));
  MORVEX_ASSIGN_OR_RETURN(auto transport, hub_transport(command.hub_url));
  return converted<output::HubDataset>(transport->get_dataset(name), kHubFilter, kHubDatasetMissing,
                                       &hub_records::hub_dataset_card_from_wire);
}

ExecutorResult<Output> HubHandler::execute_hub_list_refs(const command::HubListRefs& command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, parsed_dataset(command.dataset));
  MORVEX_ASSIGN_OR_RETURN(auto transport, hub_transport(command.hub_url));
  // Shares the missing-dataset code with execute_hub_get_dataset, so an unknown dataset is
  // described alike by both commands.
  return converted<output::HubRefs>(transport->list_refs(name), kHubFilter, kHubDatasetMissing,
                                    &hub_records::hub_ref_list_from_wire);
}

ExecutorResult<Output> HubHandler::execute_hub_list_yanked(const command::HubListYanked& command) {
  // Stays empty when the command gives no since, and the request then goes out without a starting
  // time.
  std::optional<core::DateTime> since;
  if (command.since) {
    auto parsed = core::parse_rfc3339(*command.since);
    // Text that does not parse ends the command here; it is not treated as an absent since, which
    // would silently widen the listing.
    if (!parsed)
      return std::unexpected(
          error::render_status(kHubSince, "since timestamp must be RFC 3339: " + parsed.error().to_string()));
    since = *parsed;
  }
  MORVEX_ASSIGN_OR_RETURN(auto transport, hub_transport(command.hub_url));
  // Passes the same code that the local timestamp check uses, so an argument error found on either
  // side points at since.
  return converted<output::HubYanked>(transport->yanked(since), kHubSince, std::nullopt,
                                      &hub_records::hub_yanked_list_from_wire);
}

}  // namespace morvex::executor::executor
