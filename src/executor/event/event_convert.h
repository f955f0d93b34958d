// Converters from the engine's event records to the command surface's
// records: copies field for field (hashes as 64 lowercase hex digits), never
// failing and never dropping a field.
#pragma once

#include <string>
#include <vector>

#include "engine/data/event/event_outcome.h"
#include "executor/handler/batch.h"
#include "executor/output/output.h"
#include "executor/types/event/event_records.h"

namespace morvex::executor::executor {

std::string hash_hex(const engine::data::event::EventHash& hash);
types::event::EventVersionedData event_versioned_data(const engine::data::event::EventVersionedRecord& record);
std::vector<types::event::EventVersionedData> event_records(
    const std::vector<engine::data::event::EventVersionedRecord>& records);
output::EventAppendResult event_append_result(const engine::data::event::EventAppendOutcome& outcome);
types::event::EventChainVerification event_chain_verification(
    const engine::data::event::EventChainVerificationOutcome& outcome);

// The batch append's builder (itemwise) and one item of its answer: a failed
// entry carries its rendered error and a result of two nones; an appended one
// its sequence, its type, the created effect and the batch's receipt.
BatchResult<types::event::EventBatchAppendItemResult> event_batch_result(
    std::vector<BatchItem<types::event::EventBatchAppendItemResult>> items);
BatchItem<types::event::EventBatchAppendItemResult> event_batch_append_item_result(
    uint64_t index, const engine::data::event::EventBatchAppendItemOutcome& outcome,
    const std::optional<types::common::CommitReceipt>& receipt);

}  // namespace morvex::executor::executor
