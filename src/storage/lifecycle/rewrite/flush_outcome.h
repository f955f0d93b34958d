// The results of a flush: what one flush of a frozen memtable produced
// (FlushFrozenOutcome with its FlushOutcomeTable list), and the prepared,
// not yet installed, product of a durable flush build (PreparedDurableFlush,
// and PreparedDurableFlushDrain for a whole branch built off the runtime
// lock). A prepared flush either holds outputs ready to install or an
// outcome that already ended it (its objects published, nothing installed).
//
// Plain values handed from a build to its install; one owner at a time. A
// drain's in-flight guard is shared: it lasts until every holder let go.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/object.h"
#include "storage/service/table_object_service.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::lifecycle {

// The runtime facts of a published output and what the object service
// reported for its object.
using PublishedFlushOutput = std::pair<table::TableRuntimeFacts, service::TableObjectFacts>;

struct FlushOutcomeTable {
  std::string table_identity;
  table::TableRuntimeFacts facts;
  // Absent for tables held only in memory.
  std::optional<ObjectName> object;
  std::optional<service::TableObjectFacts> object_facts;
};

struct FlushFrozenOutcome {
  std::optional<size_t> frozen_index;
  // Present exactly when the branch state installed the tables.
  std::optional<branch::LevelZeroInstallOutcome> install_report;
  std::optional<LifecycleError> error;
  // In key order.
  std::vector<FlushOutcomeTable> tables;
  core::BranchId branch_id;
  uint64_t rows = 0;  // saturating sum of the tables' row counts

  // Completed when installed; otherwise failed, or deferred when nothing was
  // there to flush (flush_drain_outcome.cc).
  MaintenanceOutcome maintenance_outcome() const;

  // Objects exist, nothing was installed: FlushPublicationOrphaned "flush
  // published table object before install failed" naming the first object,
  // with `error` as its source.
  static FlushFrozenOutcome published_not_installed_outcome(const FlushFrozenRequest& request, size_t frozen_index,
                                                            const std::vector<PublishedFlushOutput>& published,
                                                            LifecycleError error);
};

std::string debug_string(const FlushFrozenOutcome& outcome);

// One published and opened output of a durable flush, waiting for install.
struct PreparedFlushOutput {
  branch::BranchOwnedTable table;  // level 0
  table::TableRuntimeFacts facts;
  service::TableObjectFacts object_facts;
};

struct PreparedDurableFlush {
  FlushFrozenRequest request;
  // Outputs in key order, or the outcome the build already ended with.
  std::variant<std::vector<PreparedFlushOutput>, FlushFrozenOutcome> prepared;
  size_t frozen_index = 0;
  // Finds the memtable that was read even after others were frozen.
  branch::FrozenMemtableIdentity frozen_identity;
  // Rows the outputs hold beyond the memtable's: its commits' timeline rows.
  uint64_t derived_rows = 0;

  bool holds_outputs() const { return std::holds_alternative<std::vector<PreparedFlushOutput>>(prepared); }
  // The outputs' object names in output order; none for a finished outcome.
  std::vector<ObjectName> output_object_names() const;
};

// A finished prepared flush carrying the published-but-not-installed outcome.
PreparedDurableFlush published_not_installed_flush_outputs(const FlushFrozenRequest& request, size_t frozen_index,
                                                           branch::FrozenMemtableIdentity frozen_identity,
                                                           const std::vector<PublishedFlushOutput>& published,
                                                           LifecycleError error);
PreparedDurableFlush published_not_installed_flush(const FlushFrozenRequest& request, size_t frozen_index,
                                                   branch::FrozenMemtableIdentity frozen_identity,
                                                   table::TableRuntimeFacts facts,
                                                   service::TableObjectFacts object_facts, LifecycleError error);

struct PreparedDurableFlushDrain {
  FlushDrainRequest request;
  // In build order.
  std::vector<PreparedDurableFlush> flushes;
  // Holds the output names reserved while building; dropping the drain releases them.
  std::shared_ptr<InFlightOutputsGuard> in_flight_guard;
};

}  // namespace morvex::storage::lifecycle
