// The answer of "describe": an overview of the open database as seen from one
// branch and one space (AdminDescribe), with what that space holds
// (AdminPrimitives: counts, vector collections, graphs), the configuration
// record "config_get" returns, and the facility flags (AdminCapabilities).
// Plain values the describe handler fills; no member is optional.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/admin/admin_database_records.h"
#include "executor/types/admin/admin_enumerations.h"
#include "executor/types/vector_input/vector_distance_metric.h"

namespace morvex::executor::types::admin {

struct AdminVectorCollection {
  std::string name;
  uint64_t dimension = 0;
  vector_input::VectorDistanceMetric metric = vector_input::VectorDistanceMetric::cosine;
  uint64_t count = 0;

  MORVEX_RECORD_MEMBERS(AdminVectorCollection);
};

struct AdminGraph {
  std::string name;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;

  MORVEX_RECORD_MEMBERS(AdminGraph);
};

struct AdminPrimitives {
  uint64_t kv_count = 0;
  uint64_t json_count = 0;
  uint64_t event_count = 0;
  std::vector<AdminVectorCollection> vector_collections;  // sorted by name
  std::vector<AdminGraph> graphs;                         // sorted by name

  MORVEX_RECORD_MEMBERS(AdminPrimitives);
};

struct AdminCapabilities {
  bool kv = false;
  bool json = false;
  bool event = false;
  bool vector = false;
  bool vector_index = false;
  bool graph_core = false;
  bool arrow = false;
  bool inference = false;

  MORVEX_RECORD_MEMBERS(AdminCapabilities);
};

struct AdminDescribe {
  std::string version;
  AdminOpenTarget target = AdminOpenTarget::cache;
  std::string default_branch;
  std::string branch;
  std::vector<std::string> branches;  // active branches, in name order
  std::vector<std::string> spaces;    // spaces of `branch`, in name order
  AdminPrimitives primitives;
  AdminConfig config;
  AdminCapabilities capabilities;

  MORVEX_RECORD_MEMBERS(AdminDescribe);
};

}  // namespace morvex::executor::types::admin
