// SpaceService: the spaces of one branch: list, existence, registration and
// deletion of a space together with every row it holds. The catalog rows are
// the space catalog's (control/space_catalog.h); this view adds the branch
// lookup, the outcomes and the whole-space deletion, which is one storage
// commit (data rows, then the index and the space record) bounded by the
// storage's commit size: a deletion that would not fit is refused whole
// rather than split, so a space is never half deleted.
//
// A short-lived view handed out by `Database::spaces`; it reads the control
// plane and writes only to the branch's own storage branch. One caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/control/control_plane.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/kv/product_space.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::api {

using diagnostics::EngineError;
using diagnostics::EngineResult;

struct SpaceCreateOutcome {
  // Absent when nothing was written.
  std::optional<data::DataCommitReceipt> commit;
  data::kv::ProductSpace space;
  bool created = false;
  bool operator==(const SpaceCreateOutcome&) const = default;
};

struct SpaceDeleteOutcome {
  std::optional<data::DataCommitReceipt> commit;
  data::kv::ProductSpace space;
  uint64_t deleted_rows = 0;
  bool deleted = false;
  bool force = false;
  bool operator==(const SpaceDeleteOutcome&) const = default;
};

class SpaceService {
 public:
  // The most row mutations one space deletion commits: the storage's bound on
  // one commit, the two catalog mutations included.
  static constexpr uint64_t kMaxDeleteMutations = 4'096;

  SpaceService(persistence::StoragePersistence& persistence, const control::ControlPlane& control,
               branch::BranchName branch)
      : persistence_(persistence), control_(control), branch_(std::move(branch)) {}

  EngineResult<branch::BranchCatalogRecord> branch_record() const;
  EngineResult<std::vector<data::kv::ProductSpace>> list() const;
  EngineResult<bool> exists(const data::kv::ProductSpace& space) const;
  EngineResult<SpaceCreateOutcome> create(const data::kv::ProductSpace& space);
  EngineResult<SpaceDeleteOutcome> remove(const data::kv::ProductSpace& space, bool force);

 private:
  persistence::StoragePersistence& persistence_;
  const control::ControlPlane& control_;
  branch::BranchName branch_;
};

}  // namespace morvex::engine::api
