/*
 * Sets up the members a durable runtime starts from and holds the rule for merging recovery
 * health. The constructor moves its by-value arguments into place and builds the services over one
 * backend.
 */
#include "storage/lifecycle/durable/branch_parts.h"

namespace morvex::storage::lifecycle::durable {

// `backend` is passed on unmoved because four services take it one after another; moving it into
// an earlier one would leave the later ones a moved-from handle.
DurableBranchParts::DurableBranchParts(LifecycleConfig config_in, LifecycleBranchCatalog catalog_in,
                                       StorageBudgetLedger ledger_in, backend::BackendHandle backend,
                                       std::shared_ptr<table::TableBlockCache> block_cache,
                                       std::array<uint8_t, 16> database_id_in, DurableWriteAdmission write_admission_in)
    : config(std::move(config_in)),
      catalog(std::move(catalog_in)),
      database_id(database_id_in),
      table_manifests(backend),
      branch_catalog_manifests(backend),
      pending_releases_manifests(backend),
      table_objects(backend, std::move(block_cache)),
      ledger(std::move(ledger_in)),
      guards(commit::CommitBranchGuardSet::create()),
      write_admission(std::move(write_admission_in)) {}

void keep_more_severe_health(RecoveryHealth& current, const RecoveryHealth& offered) {
  // On equal severity the health recorded first stays.
  if (offered.more_severe_than(current)) current = offered;
}

}  // namespace morvex::storage::lifecycle::durable
