// Three read services next to the scans: the history of one key (every
// retained version from every source of a view, newest first, each with its
// source), the commit timestamps of the branch's own commits that still have
// rows, and the walk over every row of one table reader that checkpoint
// collection, fork rows and table-install validation build on.
//
// All run on the caller's thread over an immutable view or reader; memtables
// are read under their read locks only while rows are copied out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_scan.h"
#include "storage/row.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_row.h"

namespace morvex::storage::branch {

struct BranchHistoryOptions {
  std::optional<core::CommitVersion> before_version;  // only versions strictly older
  std::optional<uint64_t> limit;                      // at most this many rows
  bool include_tombstones = true;
};

// How rows of one source are tagged: a source of the branch's own, or an
// inherited layer whose rows are rewritten into the reading branch.
struct HistoryRowTag {
  BranchRowSource source;
  std::optional<core::BranchId> inherited_from;
  core::BranchId reading_branch;
};

// Every retained version of `key` (of the view's branch) up to `version_cap`,
// newest first, then source precedence; rows of different sources with the
// same version are all returned. Errors: InvalidBranchRow "read target branch
// id does not match read view branch"; TableRuntime; the level selection's
// errors; InvalidInheritedLayer "inherited point key rewrite failed" /
// "inherited row branch rewrite failed".
Result<std::vector<BranchHistoryRow>, BranchRuntimeError> collect_history(const BranchReadView& view,
                                                                          const PhysicalKey& key,
                                                                          const BranchHistoryOptions& options,
                                                                          std::optional<core::CommitVersion> version_cap);

// Appends the rows that pass `caps`, tagged (inherited rows rewritten).
Result<void, BranchRuntimeError> push_history_rows(const std::vector<table::TableRow>& rows, const HistoryRowTag& tag,
                                                   const BranchSelectionCaps& caps,
                                                   std::vector<BranchHistoryRow>& out);

// Commit version -> timestamp of every row the branch owns (memtables and own
// tables; inherited layers are not read); the first row met decides.
// InvalidBranchState "reader cursor seek failed" / "reader cursor advance failed".
Result<std::map<core::CommitVersion, core::Timestamp>, BranchRuntimeError> own_commit_timestamps(
    const BranchReadView& view);

// Hands every row of the reader to `visitor` in internal-key order without
// filling the block cache; the visitor's error stops the walk and is returned.
// InvalidBranchState "reader cursor seek failed" / "reader cursor advance failed".
Result<void, BranchRuntimeError> try_for_each_reader_row(
    const table::ImmutableTableReader& reader,
    const std::function<Result<void, BranchRuntimeError>(const table::TableRow&)>& visitor);

// The walk for visitors that cannot fail. A table whose rows cannot be read
// still cannot be walked; that is reported, never aborted on.
struct ReaderWalkFailure {
  BranchRuntimeError step;  // the InvalidBranchState of the failed seek or advance
  std::string to_string() const { return "reader cursor walk failed: " + step.to_string(); }
};
Result<void, ReaderWalkFailure> for_each_reader_row(const table::ImmutableTableReader& reader,
                                                    const std::function<void(const table::TableRow&)>& visitor);

}  // namespace morvex::storage::branch
