// The records the admin view answers with: the database's open facts and
// memory budget, its configuration, the control plane's health, a few counts
// and the description of one branch and space with the row count of every
// data model. Plain values, copied out to the executor's result records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/database_open_kind.h"
#include "engine/branch/branch_catalog_record.h"
#include "engine/control/control_plane.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_names.h"
#include "storage/api/storage_open_report.h"

namespace morvex::engine::api {

enum class AdminMemoryBudgetSource : uint8_t { Explicit, DerivedFromHost, FixedDefault };

// "explicit", "derived_from_host" or "fixed_default".
std::string_view name(AdminMemoryBudgetSource source);

// The storage memory budget in force after the open and where it came from.
struct AdminMemoryBudget {
  uint64_t total_bytes = 0;
  AdminMemoryBudgetSource source = AdminMemoryBudgetSource::FixedDefault;
  // Present only for a budget derived from the host: the usable host memory it came from.
  std::optional<uint64_t> usable_host_bytes;
  bool operator==(const AdminMemoryBudget&) const = default;
};

// The budget as the storage open reported it.
AdminMemoryBudget memory_budget_of(const storage::api::StorageOpenReport& report);

// The tail a recovery cut from the end of the log, at this open or an
// earlier one whose cut bytes are still kept: the commits in it are not in
// the database, and the cut bytes are kept in `kept_at` (an object of the
// database directory) for inspection; removing that object clears it.
struct AdminWalSetAside {
  uint64_t segment_id = 0;
  uint64_t offset = 0;
  uint64_t bytes = 0;
  uint64_t commits = 0;
  std::string kept_at;
  bool operator==(const AdminWalSetAside&) const = default;
};

// What the storage open reported it set aside, if anything.
std::optional<AdminWalSetAside> wal_set_aside_of(const storage::api::StorageOpenReport& report);

// What the database knew when the admin view was handed out.
struct AdminOpenFacts {
  AdminMemoryBudget memory_budget;
  std::optional<AdminWalSetAside> wal_set_aside;
  DatabaseOpenKind target = DatabaseOpenKind::Cache;
  bool created = false;
  bool durable = false;
  bool open = false;
  bool operator==(const AdminOpenFacts&) const = default;
};

struct AdminDatabaseInfo {
  AdminMemoryBudget memory_budget;
  std::string version;
  branch::BranchName default_branch;
  uint64_t branch_count = 0;
  uint64_t space_count = 0;
  DatabaseOpenKind target = DatabaseOpenKind::Cache;
  bool created = false;
  bool durable = false;
  bool open = false;
  std::optional<AdminWalSetAside> wal_set_aside;
  bool operator==(const AdminDatabaseInfo&) const = default;
};

struct AdminConfigSummary {
  branch::BranchName default_branch;
  DatabaseOpenKind target = DatabaseOpenKind::Cache;
  bool created = false;
  bool durable = false;
  bool operator==(const AdminConfigSummary&) const = default;
};

struct AdminHealthSummary {
  branch::BranchName default_branch;
  uint64_t branch_count = 0;
  control::ControlHealthLevel status = control::ControlHealthLevel::Healthy;
  control::ControlComponentStatus identity = control::ControlComponentStatus::Healthy;
  control::ControlComponentStatus registry = control::ControlComponentStatus::Healthy;
  control::ControlComponentStatus branch_catalog = control::ControlComponentStatus::Healthy;
  // The asked branch's space catalog; absent when no branch was asked.
  std::optional<control::ControlComponentStatus> space_catalog;
  // The kept tail the open reported; its presence makes the status at least degraded.
  std::optional<AdminWalSetAside> wal_set_aside;
  bool operator==(const AdminHealthSummary&) const = default;
};

struct AdminMetricsSummary {
  uint64_t branch_count = 0;
  uint64_t space_count = 0;
  control::ControlHealthLevel status = control::ControlHealthLevel::Healthy;
  DatabaseOpenKind target = DatabaseOpenKind::Cache;
  bool durable = false;
  bool open = false;
  bool operator==(const AdminMetricsSummary&) const = default;
};

struct AdminVectorCollectionSummary {
  data::vector::VectorCollectionName name;
  uint64_t dimension = 0;
  data::vector::VectorDistanceMetric metric = data::vector::VectorDistanceMetric::Cosine;
  uint64_t count = 0;
  bool operator==(const AdminVectorCollectionSummary&) const = default;
};

struct AdminGraphSummary {
  data::graph::GraphName name;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  bool operator==(const AdminGraphSummary&) const = default;
};

// Visible rows of every data model in one branch and space, at the newest state.
struct AdminPrimitiveSummary {
  uint64_t kv_count = 0;
  uint64_t json_count = 0;
  uint64_t event_count = 0;
  // In the order the vector service lists them.
  std::vector<AdminVectorCollectionSummary> vector_collections;
  // In graph name order.
  std::vector<AdminGraphSummary> graphs;
  bool operator==(const AdminPrimitiveSummary&) const = default;
};

// What this engine offers; fixed.
struct AdminCapabilities {
  bool kv = true;
  bool json = true;
  bool event = true;
  bool vector = true;
  bool vector_index = true;
  bool graph_core = true;
  bool arrow = false;
  bool inference = false;
  bool operator==(const AdminCapabilities&) const = default;
};

struct AdminDescribeSummary {
  std::string version;
  branch::BranchName default_branch;
  branch::BranchName branch;
  // Every active branch, in name order.
  std::vector<branch::BranchName> branches;
  // The described branch's registered spaces, in index order.
  std::vector<data::kv::ProductSpace> spaces;
  AdminPrimitiveSummary primitives;
  AdminConfigSummary config;
  AdminCapabilities capabilities;
  DatabaseOpenKind target = DatabaseOpenKind::Cache;
  bool operator==(const AdminDescribeSummary&) const = default;
};

}  // namespace morvex::engine::api
