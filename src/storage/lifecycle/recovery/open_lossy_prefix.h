// The prefix of the commit order a lossy open that lost data gives back.
//
// Damage takes a source away (the seeded branch's tables, the checkpoint, a
// stretch of the log) while others keep commits that came after the ones it
// held: giving those back would leave a hole. So, once every source is in
// the branches, the open looks for the first commit it cannot vouch for and
// shows nothing from there on (completion lowers the visible version to
// just below it); everything up to it is whole on its branch.
//
// What tells a commit that should be there from a version no commit kept (a
// commit that failed after taking its version, or one of a branch deleted
// since): the log's records and the checkpoint's timeline groups name every
// commit of theirs with its branch; a version the log's span or the
// checkpoint's watermark covers that neither names was no commit of a live
// branch. A version nothing covers could be a lost commit unless some
// branch holds it. Whether a branch holds a commit is read from the rows of
// its memtables and own tables (one pass over each): a commit's rows on its
// branch travel together, into one memtable, one flush, one checkpoint, one
// table manifest, so a commit is there whole or not at all.
//
// Runs on the opening thread over the recovered catalog.
#pragma once

#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"
#include "storage/lifecycle/storage_open_outcome.h"

namespace morvex::storage::lifecycle::recovery {

// The prefix the recovered branches can vouch for, given what recovery kept
// (its log records and the checkpoint's timeline groups), as the open
// reports it. A failure to read a branch's rows fails the open.
LifecycleResult<DurableLossyPrefix> vouched_prefix(const LifecycleBranchCatalog& catalog,
                                              const LifecycleRecoveryOutcome& recovered);

}  // namespace morvex::storage::lifecycle::recovery
