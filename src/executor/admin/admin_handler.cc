// System and admin command handlers. The database questions (ping, info,
// health, metrics, describe, config_get, configure_get_key) go to the
// engine's admin view, which only needs an open database, so health still
// answers while the control plane is degraded; each answer is copied field by
// field into the executor's admin records. The branch (and, for describe, the
// space) defaults to the session's and is validated here; whether it exists
// is the engine's call.
//
// "ipc_status" and "ipc_stop" concern this executor's own IPC hosting and
// never touch the database, so both answer on a closed one. The executor that
// answers is always the owner's: a client process sends its commands there.
// "remote_get" reports where a cloned database came from (its hub provenance).
#include <algorithm>
#include <utility>

#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"
#include "executor/admin/admin_handler.h"
#include "executor/handler/engine_call.h"
#include "executor/ipc/hello.h"
#include "executor/output/output.h"
#include "executor/types/admin/admin_database_records.h"
#include "executor/types/admin/admin_describe_records.h"
#include "executor/types/admin/admin_ipc_records.h"

namespace morvex::executor::executor {

namespace admin_system {

namespace admin = types::admin;
namespace api = engine::api;

// Every kind other than Cache is reported as durable_local, which would include a kind added to
// the engine later.
admin::AdminOpenTarget target_of(api::DatabaseOpenKind kind) {
  return kind == api::DatabaseOpenKind::Cache ? admin::AdminOpenTarget::cache : admin::AdminOpenTarget::durable_local;
}

// Unhealthy leaves the switch instead of returning, so a value outside the listed levels also ends
// up as unhealthy rather than as something better. With no default label, a compiler that warns
// about unhandled enumerators can point here when a level is added.
admin::AdminHealthStatus health_of(engine::control::ControlHealthLevel level) {
  switch (level) {
    case engine::control::ControlHealthLevel::Healthy:
      return admin::AdminHealthStatus::healthy;
    case engine::control::ControlHealthLevel::Degraded:
      return admin::AdminHealthStatus::degraded;
    case engine::control::ControlHealthLevel::Unhealthy:
      break;
  }
  return admin::AdminHealthStatus::unhealthy;
}

// Built like health_of: Unavailable and any unlisted value share the final return, so an unknown
// status is not reported as healthy.
admin::AdminControlStatus control_of(engine::control::ControlComponentStatus status) {
  switch (status) {
    case engine::control::ControlComponentStatus::Healthy:
      return admin::AdminControlStatus::healthy;
    case engine::control::ControlComponentStatus::Missing:
      return admin::AdminControlStatus::missing;
    case engine::control::ControlComponentStatus::Corrupt:
      return admin::AdminControlStatus::corrupt;
    case engine::control::ControlComponentStatus::Unavailable:
      break;
  }
  return admin::AdminControlStatus::unavailable;
}

// The host's usable bytes are copied only when the budget was derived from the host. For an
// explicit or fixed budget the field keeps the record's initial value, so a reader should look at
// `source` first.
admin::AdminMemoryBudget budget_of(const api::AdminMemoryBudget& budget) {
  admin::AdminMemoryBudget out;
  out.total_bytes = budget.total_bytes;
  switch (budget.source) {
    case api::AdminMemoryBudgetSource::Explicit:
      out.source = admin::AdminMemoryBudgetSource::explicit_budget;
      break;
    case api::AdminMemoryBudgetSource::DerivedFromHost:
      out.source = admin::AdminMemoryBudgetSource::derived_from_host;
      out.usable_host_bytes = budget.usable_host_bytes;
      break;
    case api::AdminMemoryBudgetSource::FixedDefault:
      out.source = admin::AdminMemoryBudgetSource::fixed_default;
      break;
  }
  return out;
}

// Filled by position, so the order here must follow the record's fields; swapping two neighbouring
// values of one type would compile and report them the wrong way round.
admin::AdminConfig config_of(const api::AdminConfigSummary& config) {
  return admin::AdminConfig{target_of(config.target), config.created, config.durable, config.default_branch.as_str()};
}

// Converts by number, not by name, so both enums must give each metric the same value. Unlike the
// switches above, reordering or inserting a metric on one side alone raises no compile error and
// changes what is reported.
types::vector_input::VectorDistanceMetric metric_of(engine::data::vector::VectorDistanceMetric metric) {
  return static_cast<types::vector_input::VectorDistanceMetric>(static_cast<uint8_t>(metric));
}

// `name` is called on both sides of each comparison, so it should be cheap and give the same
// answer for the same item. The order is that of plain string comparison, and items with equal
// names end up in no particular order.
template <class T, class Name>
void sort_by_name(std::vector<T>& items, Name name) {
  std::sort(items.begin(), items.end(), [&](const T& a, const T& b) { return name(a) < name(b); });
}

// Builds the whole describe answer from one engine summary. Spaces, vector collections and graphs
// are sorted after being copied, so their order in the answer does not depend on the order in
// which the engine lists them; the sorts work on the executor's own records and leave the summary
// untouched.
admin::AdminDescribe describe_of(const api::AdminDescribeSummary& summary) {
  admin::AdminDescribe out;
  out.version = summary.version;
  out.target = target_of(summary.target);
  out.default_branch = summary.default_branch.as_str();
  out.branch = summary.branch.as_str();
  // Branches keep the engine's order, unlike the spaces on the next line, which are sorted
  // afterwards.
  for (const auto& branch : summary.branches) out.branches.push_back(branch.as_str());
  for (const auto& space : summary.spaces) out.spaces.push_back(space.as_str());
  std::sort(out.spaces.begin(), out.spaces.end());
  const auto& primitives = summary.primitives;
  out.primitives.kv_count = primitives.kv_count;
  out.primitives.json_count = primitives.json_count;
  out.primitives.event_count = primitives.event_count;
  for (const auto& collection : primitives.vector_collections) {
    out.primitives.vector_collections.push_back(admin::AdminVectorCollection{
        collection.name.as_str(), collection.dimension, metric_of(collection.metric), collection.count});
  }
  sort_by_name(out.primitives.vector_collections, [](const admin::AdminVectorCollection& c) { return c.name; });
  for (const auto& graph : primitives.graphs) {
    out.primitives.graphs.push_back(admin::AdminGraph{graph.name.as_str(), graph.node_count, graph.edge_count});
  }
  sort_by_name(out.primitives.graphs, [](const admin::AdminGraph& g) { return g.name; });
  out.config = config_of(summary.config);
  // The record below is filled by position: six flags from the engine, then two constants. A field
  // added in the middle of the record would shift every flag after it.
  const auto& offered = summary.capabilities;
  // Arrow import and export and inference are the executor's own facilities.
  out.capabilities = admin::AdminCapabilities{offered.kv,           offered.json,       offered.event, offered.vector,
                                              offered.vector_index, offered.graph_core, true,          true};
  return out;
}

types::admin::AdminIpcClient ipc_client(const ipc::IpcClientEntry& entry) {
  types::admin::AdminIpcClient client;
  client.name = entry.name;
  client.version = entry.version;
  // An entry may carry no process id; the record's field then keeps its initial state instead of
  // being given a made-up number.
  if (entry.pid) client.pid = *entry.pid;
  client.access = entry.access;
  client.protocol = entry.protocol;
  return client;
}

// The single-valued fields are set first and the frontier starts out empty; the loop then adds one
// record per entry, in the origin's order. An origin without frontier entries gives an empty list.
output::RemoteOriginInfo remote_origin_info(const engine::artifact::RemoteOrigin& origin) {
  output::RemoteOriginInfo out{origin.remote_url, origin.dataset, origin.branch, origin.manifest_hash,
                               origin.fetched_at_micros, {}};
  for (const auto& entry : origin.base_frontier) {
    out.base_frontier.push_back(output::RemoteOriginFrontierInfo{entry.branch, entry.base, entry.local_version});
  }
  return out;
}

// Absent stays absent, so info and health show this record only when the engine reports one. The
// fields are filled by position.
std::optional<types::admin::AdminWalSetAside> set_aside_of(const std::optional<engine::api::AdminWalSetAside>& cut) {
  if (!cut) return std::nullopt;
  return types::admin::AdminWalSetAside{cut->segment_id, cut->offset, cut->bytes, cut->commits, cut->kept_at};
}

// The fallback is used only when the branch is absent. A branch given as an empty string does not
// fall back to the session's default: it goes to the name check as it is. The default passes
// through the same check on each call.
ExecutorResult<engine::branch::BranchName> branch_name(const std::optional<std::string>& branch,
                                                       const std::string& fallback) {
  return from_engine(engine::branch::BranchName::create(branch.value_or(fallback)));
}

}  // namespace admin_system

// The admin view is obtained before anything is answered, so a ping fails with the engine's error
// when the view cannot be had. The reply is copied into a string of its own and does not depend on
// the local `service`.
ExecutorResult<Output> AdminHandler::execute_ping() {
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->admin()));
  return Output(output::Pong{types::admin::AdminPing{std::string(service.ping())}});
}

// The name is checked before the view is asked for, so a malformed branch is reported first even
// if the database could not answer either. The other commands that take a branch keep the same
// order.
ExecutorResult<Output> AdminHandler::execute_info(const std::optional<std::string>& branch) {
  MORVEX_ASSIGN_OR_RETURN(auto name, admin_system::branch_name(branch, default_branch_));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->admin()));
  MORVEX_ASSIGN_OR_RETURN(auto info, from_engine(service.info(name)));
  // Ten values by position, in the record's field order; the two nested records come from the same
  // converters that the other commands use.
  types::admin::AdminDatabaseInfo out{info.version,
                                      admin_system::target_of(info.target),
                                      info.created,
                                      info.durable,
                                      info.default_branch.as_str(),
                                      info.branch_count,
                                      info.space_count,
                                      admin_system::budget_of(info.memory_budget),
                                      info.open,
                                      admin_system::set_aside_of(info.wal_set_aside)};
  return Output(output::DatabaseInfo{std::move(out)});
}

// Damage shows up in the statuses of a successful answer, not as an error: service.health gives a
// report directly, so only a bad branch name or a failure to get the view makes the command itself
// fail.
ExecutorResult<Output> AdminHandler::execute_health(const std::optional<std::string>& branch) {
  MORVEX_ASSIGN_OR_RETURN(auto name, admin_system::branch_name(branch, default_branch_));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->admin()));
  const auto report = service.health(name);
  types::admin::AdminHealth out;
  out.status = admin_system::health_of(report.status);
  out.identity = admin_system::control_of(report.identity);
  out.registry = admin_system::control_of(report.registry);
  out.branch_catalog = admin_system::control_of(report.branch_catalog);
  // Left unset when the engine gives no status for the space catalog, which is not the same as
  // reporting it unavailable.
  if (report.space_catalog) out.space_catalog = admin_system::control_of(*report.space_catalog);
  out.default_branch = report.default_branch.as_str();
  out.branch_count = report.branch_count;
  out.wal_set_aside = admin_system::set_aside_of(report.wal_set_aside);
  return Output(output::Health{std::move(out)});
}

// Unlike health, the engine's metrics call can fail, and its error is passed on; a caller that
// needs an answer from a damaged database should use health. The status goes through the same
// health_of, so both commands use the same words for it.
ExecutorResult<Output> AdminHandler::execute_metrics(const std::optional<std::string>& branch) {
  MORVEX_ASSIGN_OR_RETURN(auto name, admin_system::branch_name(branch, default_branch_));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->admin()));
  MORVEX_ASSIGN_OR_RETURN(auto metrics, from_engine(service.metrics(name)));
  return Output(output::Metrics{types::admin::AdminMetrics{admin_system::target_of(metrics.target), metrics.durable,
                                                           metrics.open, metrics.branch_count, metrics.space_count,
                                                           admin_system::health_of(metrics.status)}});
}

// Both names are checked before the engine is called. When branch and space are both malformed,
// the branch's error is the one returned.
ExecutorResult<Output> AdminHandler::execute_describe(const std::optional<std::string>& branch,
                                                  const std::optional<std::string>& space) {
  MORVEX_ASSIGN_OR_RETURN(auto name, admin_system::branch_name(branch, default_branch_));
  MORVEX_ASSIGN_OR_RETURN(auto product_space,
                          from_engine(engine::data::kv::ProductSpace::create(space.value_or(default_space_))));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->admin()));
  MORVEX_ASSIGN_OR_RETURN(auto summary, from_engine(service.describe(name, product_space)));
  return Output(output::Described{admin_system::describe_of(summary)});
}

// The configuration is read from the view directly, so getting the view is the only step that can
// fail here. No branch is involved.
ExecutorResult<Output> AdminHandler::execute_config_get() {
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->admin()));
  return Output(output::Config{admin_system::config_of(service.config())});
}

// The key is passed on exactly as given, without a check here; if the engine refuses it, that
// error is the command's answer.
ExecutorResult<Output> AdminHandler::execute_configure_get_key(const std::string& key) {
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->admin()));
  MORVEX_ASSIGN_OR_RETURN(auto value, from_engine(service.config_value(key)));
  return Output(output::ConfigValue{std::move(value)});
}

// Not hosting is a normal answer, not an error: the path, process id and clients then keep the
// record's initial values. `client_count` and the length of `clients` may differ, so neither
// should be used to check the other or to index the list.
ExecutorResult<Output> AdminHandler::execute_ipc_status() {
  types::admin::AdminIpcStatus status;
  status.is_owner = true;
  if (ipc_host_) {
    status.hosting = true;
    status.socket_path = ipc::lossy_utf8(ipc_host_->socket_path.native());
    status.owner_pid = ipc_host_->owner_pid;
    // Two looks at the registry: a client may come or go in between.
    status.client_count = ipc_host_->registry->size();
    for (const auto& entry : ipc_host_->registry->snapshot()) status.clients.push_back(admin_system::ipc_client(entry));
  }
  return Output(output::IpcStatus{std::move(status)});
}

// Taking the host state out before raising the flag makes the command repeatable: the first call
// answers true, and a second finds nothing, raises no flag and answers false. From then on
// ipc_status reports no hosting. The call only signals the stop and does not wait for the host to
// finish, so a true answer means that the stop was requested.
ExecutorResult<Output> AdminHandler::execute_ipc_stop() {
  std::optional<ipc::IpcHostState> host = std::exchange(ipc_host_, std::nullopt);
  // Reached through the local copy, because the member is already empty. The flag's previous value
  // is ignored: raising it twice has the same effect as once.
  if (host) host->stop_flag->exchange(true);
  return Output(output::IpcStop{types::admin::AdminIpcStop{host.has_value()}});
}

// The record is the whole database's, not a branch's: no scope applies.
ExecutorResult<Output> AdminHandler::execute_remote_get() {
  MORVEX_ASSIGN_OR_RETURN(auto origin, from_engine(database_->remote_origin()));
  output::RemoteOriginResult result;
  // A database with no recorded origin is a success with `origin` left empty; only a failed lookup
  // is an error.
  if (origin) result.origin = admin_system::remote_origin_info(*origin);
  return Output(std::move(result));
}

}  // namespace morvex::executor::executor
