// The durable flush build: one frozen memtable of a branch becomes one to
// four level-0 table objects, each checked against the memory budget,
// published (or an identical object already there adopted), opened lazily
// with its data blocks warmed into the block cache, and wrapped as a
// branch-owned table; then the outputs are proven to hold exactly the
// memtable's rows. Nothing is installed: the product is a
// PreparedDurableFlush for the install step.
//
// Reads the branch state only. Under the runtime lock (drains, explicit
// flush) or off it on a private copy (background build, with every output
// name reserved in the drain's in-flight guard before it is published).
#pragma once

#include <optional>
#include <utility>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"
#include "storage/format/byte_codec.h"
#include "storage/format/table/block_frame.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/service/table_object_service.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::lifecycle {

// The object facts of a flush output and whether an existing object was
// adopted instead of a new one created.
struct PublishedOrAdopted {
  service::TableObjectFacts object_facts;
  bool adopted = false;
};

// How a publish makes sure an output is readable: by decoding the whole image
// before storing it, or, for a caller that proves every stored row right
// after, by taking the builder's facts (the reader's open checks them).
enum class OutputProof : uint8_t { DecodeFirst, RowsCheckedAfter };

// Publishes the output as "tables/<branch>/l<level>/<component>", create-only.
// An object already there is adopted with facts taken from `facts` (its
// contents are checked when its reader opens and by the row check). Other
// failures are mapped by flush_table_service_error.
LifecycleResult<PublishedOrAdopted> publish_or_load_existing(const service::TableObjectService& service,
                                                             const core::BranchId& branch_id, uint8_t level,
                                                             std::string_view component, format::ByteSpan bytes,
                                                             const table::TableRuntimeFacts& facts,
                                                             OutputProof proof = OutputProof::DecodeFirst);

// RewriteOutputRacedSweep naming `object` when it was adopted and the service
// now reports it absent (a failing probe counts as present).
LifecycleResult<void> adopted_output_swept(const service::TableObjectService& service, bool adopted,
                                           const ObjectName& object);

// Nothing to flush (no frozen memtable and no index asked for), a prepared
// flush (outputs ready, or published-but-not-installed), or an error after
// which nothing this call published is referenced. The budget ledger and the
// in-flight guard are optional.
LifecycleResult<std::optional<PreparedDurableFlush>> prepare_durable_flush_with_budget(
    const branch::BranchLocalState& state, const service::TableObjectService& publisher,
    const service::TableObjectService& reader_service, const FlushFrozenRequest& request,
    const StorageBudgetLedger* budget, std::optional<uint32_t> data_block_bytes,
    format::table::TableBlockCodec codec, InFlightOutputsGuard* in_flight_guard);

}  // namespace morvex::storage::lifecycle
