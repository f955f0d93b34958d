// Warming a lazy table's block cache from a block already read: a proof that
// reads a fresh table back from its object hands each verified, decoded block
// here, so the table's first reads hit the cache without a second read, decode
// or copy. The reader's own warm-ups (ImmutableTableReader) live beside it in
// table_block_warming.cc.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "storage/table/lazy_table_state.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

// Offers block `block_index` of `state`, as read_data_block returned it from a
// verified source read, to the free room of the state's cache, in the forms a
// filling read keeps (a compressed block decoded, a plain one as its frame and
// entry offsets). True when it entered; nothing is evicted for it, and without
// a cache nothing happens.
Result<bool, TableRuntimeError> warm_with_read_block(const LazyTableState& state, uint64_t block_index,
                                                     const LazyDataBlock& block);

}  // namespace morvex::storage::table
