/*
 * Answers admin questions by combining three sources: the open facts copied at construction, the
 * control plane, and the data services read through short-lived views. Calls that touch one branch
 * first settle which branch is meant, then look up its active record, and pass on the first
 * failure. Health works differently: it folds component statuses into one level and returns no
 * error, and the metrics call builds on it. Describe is the broadest call and is gated on a
 * healthy control plane before it reads anything.
 */
#include "engine/api/admin_service.h"

#include <algorithm>
#include <limits>

#include "engine/control/space_catalog.h"
#include "engine/data/data_service_view.h"
#include "engine/data/event/event_service.h"
#include "engine/data/graph/graph_service.h"
#include "engine/data/json/json_service.h"
#include "engine/data/kv/kv_service.h"
#include "engine/data/read_selector.h"
#include "engine/data/text_rules.h"
#include "engine/data/vector/vector_service.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::api {

namespace admin_service {

using control::ControlComponentStatus;
using control::ControlHealthLevel;

// Relies on the enumerators of ControlHealthLevel rising with severity; reordering them would
// silently change every status computed here.
ControlHealthLevel worse(ControlHealthLevel a, ControlHealthLevel b) { return std::max(a, b); }

std::string flag_text(bool value) { return value ? "true" : "false"; }

// An empty lookup becomes a branch_not_found error carrying the name, so callers can pass it on
// with the assign-or-return macro.
EngineResult<branch::BranchCatalogRecord> active_record(const control::ControlPlane& control,
                                                        const branch::BranchName& branch) {
  auto record = control.active_record(branch);
  if (!record) return std::unexpected(control::branch_not_found(branch));
  return std::move(*record);
}

}  // namespace admin_service

// The result may refer to the value inside the argument, so the caller's optional must outlive
// every use of it.
const branch::BranchName& AdminService::branch_or_default(const std::optional<branch::BranchName>& branch) const {
  return branch ? *branch : control_.default_branch();
}

// Being static, it takes its sources as parameters and needs no AdminService. The record comes
// first because the space lookup is keyed by it, so a branch that is not active fails before any
// space is read.
EngineResult<uint64_t> AdminService::space_count(persistence::StoragePersistence& persistence,
                                                 const control::ControlPlane& control,
                                                 const branch::BranchName& branch) {
  MORVEX_ASSIGN_OR_RETURN(auto record, admin_service::active_record(control, branch));
  MORVEX_ASSIGN_OR_RETURN(auto spaces, control::registered_spaces(persistence, record));
  return static_cast<uint64_t>(spaces.size());
}

EngineResult<AdminDatabaseInfo> AdminService::info(const std::optional<branch::BranchName>& branch) const {
  // The only step here that can return an error, taken before the record is built. The asked
  // branch affects this count alone: the branch count covers the whole database, and
  // default_branch stays the control plane's own.
  MORVEX_ASSIGN_OR_RETURN(auto spaces, space_count(persistence_, control_, branch_or_default(branch)));
  return AdminDatabaseInfo{.memory_budget = facts_.memory_budget,
                           .version = std::string(kVersion),
                           .default_branch = control_.default_branch(),
                           .branch_count = static_cast<uint64_t>(control_.list_branches().size()),
                           .space_count = spaces,
                           .target = facts_.target,
                           .created = facts_.created,
                           .durable = facts_.durable,
                           .open = facts_.open,
                           .wal_set_aside = facts_.wal_set_aside};
}

AdminConfigSummary AdminService::config() const {
  return AdminConfigSummary{.default_branch = control_.default_branch(),
                            .target = facts_.target,
                            .created = facts_.created,
                            .durable = facts_.durable};
}

// Three outcomes to keep apart: an error for an empty key, a success holding no value for an
// unknown key, and a success holding text. A key of nothing but white space is trimmed to empty
// and so fails too.
EngineResult<std::optional<std::string>> AdminService::config_value(std::string_view key) const {
  std::string folded(data::trim_white_space(key));
  if (folded.empty()) {
    return std::unexpected(
        diagnostics::EngineError::build(engine_codes::kInvalidArgumentConfigKey, "config key must not be empty"));
  }
  // Folds only A to Z and leaves other bytes alone, independent of locale. With the trim before
  // it, " Durable " becomes "durable" and matches below.
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "default_branch") return control_.default_branch().as_str();
  if (folded == "created") return admin_service::flag_text(facts_.created);
  if (folded == "durable") return admin_service::flag_text(facts_.durable);
  if (folded == "target") return std::string(name(facts_.target));
  return std::optional<std::string>();
}

AdminHealthSummary AdminService::health(const std::optional<branch::BranchName>& branch) const {
  // Passes the optional on as given instead of filling in the default branch, so with no branch
  // asked the report has no space catalog status.
  const auto report = control_.diagnostics(persistence_, branch);
  AdminHealthSummary summary{.default_branch = report.default_branch,
                             .branch_count = report.branch_count,
                             .status = control::ControlHealthLevel::Healthy,
                             .identity = report.identity,
                             .registry = report.registry,
                             .branch_catalog = report.branch_catalog,
                             .space_catalog = std::nullopt,
                             .wal_set_aside = facts_.wal_set_aside};
  // The level is a running maximum, so later steps can raise it but never lower it: Healthy,
  // Healthy, then Degraded ends as Degraded.
  summary.status = admin_service::worse(control::health_level(report.identity), control::health_level(report.registry));
  summary.status = admin_service::worse(summary.status, control::health_level(report.branch_catalog));
  if (report.branch_check) {
    // A branch check carries a status only when the branch is not healthy.
    summary.space_catalog = report.branch_check->status.value_or(control::ControlComponentStatus::Healthy);
    summary.status = admin_service::worse(summary.status, control::health_level(*summary.space_catalog));
  }
  // Commits a recovery cut from the log are gone from the database while
  // their bytes are kept aside: it is not healthy, though every component
  // that is there still works.
  if (summary.wal_set_aside) summary.status = admin_service::worse(summary.status, control::ControlHealthLevel::Degraded);
  return summary;
}

EngineResult<AdminMetricsSummary> AdminService::metrics(const std::optional<branch::BranchName>& branch) const {
  // Health gets the raw optional while the space count falls back to the default branch. With no
  // branch asked, the count is the default branch's but the status does not cover its space
  // catalog. A bad component only lowers the status, whereas a failed space count fails the whole
  // call.
  const auto checked = health(branch);
  MORVEX_ASSIGN_OR_RETURN(auto spaces, space_count(persistence_, control_, branch_or_default(branch)));
  return AdminMetricsSummary{.branch_count = checked.branch_count,
                             .space_count = spaces,
                             .status = checked.status,
                             .target = facts_.target,
                             .durable = facts_.durable,
                             .open = facts_.open};
}

EngineResult<AdminDescribeSummary> AdminService::describe(const std::optional<branch::BranchName>& branch,
                                                          const std::optional<data::kv::ProductSpace>& space) const {
  // Comes first so that a degraded control plane is refused before any catalog or row is read.
  MORVEX_TRY(control_.require_healthy());
  const branch::BranchName& described = branch_or_default(branch);
  // The given space is wrapped in an EngineResult so both arms share one type; creating the
  // default name can itself fail.
  MORVEX_ASSIGN_OR_RETURN(auto in_space, space ? EngineResult<data::kv::ProductSpace>(*space)
                                                 : data::kv::ProductSpace::create("default"));

  std::vector<branch::BranchName> branches;
  for (auto& record : control_.list_branches()) branches.push_back(std::move(record.name));
  // Checked before the counting below, so an inactive branch fails without running any data
  // model's reads.
  MORVEX_ASSIGN_OR_RETURN(auto record, admin_service::active_record(control_, described));
  MORVEX_ASSIGN_OR_RETURN(auto spaces, control::registered_spaces(persistence_, record));
  MORVEX_ASSIGN_OR_RETURN(auto counted, primitives(described, in_space));
  return AdminDescribeSummary{.version = std::string(kVersion),
                              .default_branch = control_.default_branch(),
                              .branch = described,
                              .branches = std::move(branches),
                              .spaces = std::move(spaces),
                              .primitives = std::move(counted),
                              .config = config(),
                              .capabilities = AdminCapabilities{},
                              .target = facts_.target};
}

// Each model reads through a fresh view of its own, so each repeats its branch lookup.
EngineResult<AdminPrimitiveSummary> AdminService::primitives(const branch::BranchName& branch,
                                                             const data::kv::ProductSpace& space) const {
  auto view = [&] { return data::DataServiceView(persistence_, control_, branch, space); };
  AdminPrimitiveSummary summary;
  // Each model asks for the newest state on its own; no common version is pinned across the
  // counts. A failure in any of them returns at once, so a partly filled summary never leaves this
  // method.
  MORVEX_ASSIGN_OR_RETURN(summary.kv_count, data::kv::KvService(view()).count_with_selector(std::nullopt,
                                                                                            data::read_latest()));
  MORVEX_ASSIGN_OR_RETURN(summary.json_count, data::json::JsonService(view()).reads().count_with_selector(
                                                  std::nullopt, data::read_latest()));
  MORVEX_ASSIGN_OR_RETURN(summary.event_count, data::event::EventService(view()).len());

  MORVEX_ASSIGN_OR_RETURN(auto collections,
                          data::vector::VectorService(view(), vector_artifacts_).collections().list_collections());
  for (auto& info : collections) {
    summary.vector_collections.push_back(AdminVectorCollectionSummary{
        .name = std::move(info.name), .dimension = info.dimension, .metric = info.metric, .count = info.count});
  }

  data::graph::GraphService graphs(view());
  // The largest uint64_t as the limit asks for all the names in one page, so there is no loop over
  // further pages.
  MORVEX_ASSIGN_OR_RETURN(auto page, graphs.catalog().list_graphs_with_selector(
                                         std::nullopt, std::numeric_limits<uint64_t>::max(), data::read_latest()));
  for (const auto& graph : page.names) {
    // One lookup per listed graph. An error ends the whole call, while a graph that is merely
    // absent is skipped: three names with one gone give two summaries.
    MORVEX_ASSIGN_OR_RETURN(auto info, graphs.catalog().graph_info_with_selector(graph, data::read_latest()));
    // Gone between the listing and the lookup: not described.
    if (!info) continue;
    summary.graphs.push_back(
        AdminGraphSummary{.name = info->graph, .node_count = info->node_count, .edge_count = info->edge_count});
  }
  return summary;
}

}  // namespace morvex::engine::api
