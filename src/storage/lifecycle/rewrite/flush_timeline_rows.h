// The rows a durable flush writes for one frozen memtable: the memtable's own
// rows and the timeline row pair of every commit they carry. Commits put only
// their own rows into the WAL and the memtable, and the retained timeline
// answers version and time reads while the WAL still holds those commits. The
// table files are what outlive the WAL, so from the flush on they carry each
// commit's timeline, and an open whose WAL replay starts above them still
// finds it.
//
// Pure function over the rows given; any thread.
#pragma once

#include <span>
#include <vector>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::lifecycle {

// `rows` (internal-key order, from FrozenTable::lend_rows) merged with the
// timeline pair of each commit version among its non-timeline rows, in
// internal-key order: the memtable's rows lent in place, each derived pair
// row made straight into the list's own store. A pair already present is
// kept as it is (memtables filled before commits stopped carrying their
// pairs). Rows of one version that disagree on branch or timestamp are
// InvalidLifecycleState "flush rows disagree on a commit's timeline"; an
// invalid pair is the timeline error.
LifecycleResult<table::LentTableRows> lent_rows_with_commit_timelines(std::span<const table::TableRow* const> rows);

// The most stored bytes one commit's timeline pair adds to a flush output
// (the pair of version 1 at time 1, whose keys escape the most zero bytes; a
// branch id is never escaped). A durable memtable counts it per commit, so
// that a flush output stays within the memory estimate that sized it, as the
// artifact budget expects.
uint64_t commit_timeline_flush_bytes();

}  // namespace morvex::storage::lifecycle
