// DataServiceView: the frame every data service (KV, JSON, events) shares: a
// short-lived view of one open database bound to one branch name and one
// space. It looks its branch up in the control plane's catalog at each call,
// commits caller mutations together with the space's registration rows when
// the space is new on the branch, and holds the sampling and paging rules.
//
// Borrows the database's persistence and control plane, and where the
// database hands one over its memo of spaces known registered (so a commit
// on an unchanged branch does not read the space catalog again); keeps no
// state of its own between calls. One caller at a time (the executor's
// command lock).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/control/control_plane.h"
#include "engine/control/registered_space_memo.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/kv/product_space.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::data {

using diagnostics::EngineError;
using diagnostics::EngineResult;

class DataServiceView {
 public:
  DataServiceView(persistence::StoragePersistence& persistence, const control::ControlPlane& control,
                  branch::BranchName branch, kv::ProductSpace space,
                  control::RegisteredSpaceMemo* registered_spaces = nullptr)
      : persistence_(persistence),
        control_(control),
        branch_(std::move(branch)),
        space_(std::move(space)),
        registered_spaces_(registered_spaces) {}

  const branch::BranchName& branch() const { return branch_; }
  const kv::ProductSpace& space() const { return space_; }
  persistence::StoragePersistence& persistence() const { return persistence_; }

  // The healthy control plane's active record of the branch, copied;
  // `engine_codes::kNotFoundBranch` for a missing or deleted one.
  EngineResult<branch::BranchCatalogRecord> branch_record() const;

  // One commit on the record's storage branch at its generation: the space's
  // registration rows (when new) then `mutations`. An empty list fails with
  // `empty_batch_error` before anything is read.
  EngineResult<DataCommitReceipt> commit_batch(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations,
                                               const EngineError& empty_batch_error) const;
  // The same, for a caller that has just read the branch's head version
  // (none when it could not), so that it is not asked for again; nothing may
  // have been committed on the branch since.
  EngineResult<DataCommitReceipt> commit_at_head(const branch::BranchCatalogRecord& record,
                                                 std::vector<persistence::RowMutation> mutations,
                                                 const EngineError& empty_batch_error,
                                                 std::optional<uint64_t> head_before) const;
  // The same commit of rows in a list the caller keeps (see
  // StoragePersistence::commit_rows): the list, its rows emptied, stays the
  // caller's.
  EngineResult<DataCommitReceipt> commit_rows_at_head(const branch::BranchCatalogRecord& record,
                                                      std::span<persistence::RowMutation> mutations,
                                                      const EngineError& empty_batch_error,
                                                      std::optional<uint64_t> head_before) const;

 private:
  persistence::StoragePersistence& persistence_;
  const control::ControlPlane& control_;
  branch::BranchName branch_;
  kv::ProductSpace space_;
  control::RegisteredSpaceMemo* registered_spaces_;
};

// Positions of an evenly spread sample of `n` out of `total` entries:
// i * total / n for i in [0, n); every position when n >= total; none when
// either is 0.
std::vector<uint64_t> sample_positions(uint64_t total, uint64_t n);

// `limit` + 1, saturating.
inline uint64_t one_more(uint64_t limit) { return limit == UINT64_MAX ? limit : limit + 1; }

}  // namespace morvex::engine::data
