// The clone, as a command and with a progress sink. Unlike the browse
// commands the clone resolves the hub before it judges the names. Each step
// reaches the sink at once, on this thread, before the clone goes on.
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/path_text.h"
#include "executor/error/error_codes.h"
#include "executor/executor.h"
#include "executor/hub/hub_error_mapping.h"
#include "executor/hub/hub_handler.h"
#include "executor/output/output.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"

namespace morvex::executor::executor {

namespace {

namespace hub = ::morvex::hub;
namespace clone = ::morvex::hub::clone;
using types::hub::HubCloneProgress;
using types::hub::HubCloneProgressStage;

// Checks run in the order dataset, branch, destination, and the first failure is returned: with a
// bad dataset and a bad branch, only the dataset is reported.
ExecutorResult<clone::CloneRequest> clone_request(const command::HubClone& command) {
  auto dataset = hub::protocol::DatasetName::parse(command.dataset);
  if (!dataset)
    return std::unexpected(error::render_status(executor_codes::kInvalidArgumentHubDataset,
                                                "dataset name is invalid: " + dataset.error().to_string()));
  std::optional<hub::protocol::name::BranchName> branch;
  // Without a branch in the command the request holds nullopt; the branch in the final result is
  // read from the clone's outcome instead.
  if (command.branch) {
    auto parsed = hub::protocol::name::BranchName::parse(*command.branch);
    if (!parsed)
      return std::unexpected(error::render_status(executor_codes::kInvalidArgumentHubBranch,
                                                  "branch name is invalid: " + parsed.error().to_string()));
    branch = std::move(*parsed);
  }
  // Judged with the names, before anything is fetched: the import would
  // otherwise build the database at the path cut short at its NUL byte.
  if (auto text = core::check_path_text("dest", command.dest); !text) {
    return std::unexpected(error::render_status(executor_codes::kFailedPreconditionHubClone, text.error().to_string()));
  }
  return clone::CloneRequest{std::move(*dataset), std::filesystem::path(command.dest), std::move(branch)};
}

}  // namespace

// Turns one clone event into an output record. The dataset is passed in and set for every stage,
// while the other fields are filled only by the stage that has them.
Output clone_progress_output(const std::string& dataset, const clone::CloneProgress& event) {
  HubCloneProgress progress;
  progress.dataset = dataset;
  std::visit(
      [&](const auto& step) {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, clone::Resolved>) {
          progress.stage = HubCloneProgressStage::resolved;
          progress.branch = step.branch.text();
          progress.manifest_hash = step.manifest_hash.text();
        } else if constexpr (std::is_same_v<Step, clone::ManifestFetched>) {
          progress.stage = HubCloneProgressStage::manifest_fetched;
          progress.object_count = step.object_count;
          progress.total_bytes = step.total_bytes;
        } else if constexpr (std::is_same_v<Step, clone::ObjectFetched>) {
          progress.stage = HubCloneProgressStage::object_fetched;
          progress.index = step.index;
          progress.object_count = step.object_count;
          progress.bytes = step.bytes;
        } else if constexpr (std::is_same_v<Step, clone::Importing>) {
          progress.stage = HubCloneProgressStage::importing;
        } else {
          // Turns a further event type into a compile error; without it, the final branch would
          // report any unknown step as done.
          static_assert(std::is_same_v<Step, clone::Done>);
          progress.stage = HubCloneProgressStage::done;
        }
      },
      event);
  return Output(output::HubCloneStep{std::move(progress)});
}

// The plain command is the same clone without a sink, so both entry points share their checks,
// error mapping and result.
ExecutorResult<Output> HubHandler::execute_hub_clone(const command::HubClone& command) {
  return execute_hub_clone_with_progress(command, nullptr);
}

ExecutorResult<Output> HubHandler::execute_hub_clone_with_progress(const command::HubClone& command,
                                                                   HubCloneProgressSink* progress) {
  MORVEX_ASSIGN_OR_RETURN(auto transport, hub_transport(command.hub_url));
  MORVEX_ASSIGN_OR_RETURN(clone::CloneRequest request, clone_request(command));
  // An owned string that the callback refers to and the result reuses, so it has to live until
  // clone_dataset has returned.
  const std::string dataset = request.dataset.text();
  // Captures by reference, so it may be used only while this call is running.
  clone::CloneProgressCallback report = [&](clone::CloneProgress event) {
    // A null sink is allowed; the event is then dropped before an output record is built for it.
    if (progress != nullptr) progress->on_progress(clone_progress_output(dataset, event));
  };
  auto outcome = clone::clone_dataset(*transport, request, report);
  // Steps already sent to the sink are not taken back, so a sink can see several stages and the
  // caller still gets an error.
  if (!outcome) return std::unexpected(clone_error(outcome.error()));
  // The destination is returned as the command spelled it, while the branch, hash and counts come
  // from the outcome.
  return Output(output::HubCloneDone{types::hub::HubCloneResult{dataset, outcome->branch.text(), command.dest,
                                                                outcome->manifest_hash.text(),
                                                                outcome->object_count, outcome->total_bytes}});
}

ExecutorResult<Output> Executor::execute_hub_clone_with_progress(std::string dataset,
                                                                 std::optional<std::string> branch, std::string dest,
                                                                 std::optional<std::string> hub_url,
                                                                 HubCloneProgressSink* progress) {
  // Filled by position. The dataset and destination share one type, as do the branch and hub URL,
  // so a swapped pair would still compile.
  const command::HubClone command{std::move(dataset), std::move(branch), std::move(dest), std::move(hub_url)};
  // The handler is a temporary and the command a local, both of which last until the clone
  // returns.
  return HubHandler(ExecutorAccess::context(*this)).execute_hub_clone_with_progress(command, progress);
}

}  // namespace morvex::executor::executor
