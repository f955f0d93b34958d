// Converters from the engine's event records to the command surface's
// records: copies field for field (hashes as 64 lowercase hex digits), never
// failing and never dropping a field.
#pragma once

#include <string>
#include <vector>

#include "engine/data/event/event_outcome.h"
#include "executor/output/output.h"
#include "executor/types/event/event_records.h"

namespace morvex::executor::executor {

std::string hash_hex(const engine::data::event::EventHash& hash);
types::event::EventVersionedData event_versioned_data(const engine::data::event::EventVersionedRecord& record);
std::vector<types::event::EventVersionedData> event_records(
    const std::vector<engine::data::event::EventVersionedRecord>& records);
output::Output event_append_output(const engine::data::event::EventAppendOutcome& outcome);
types::event::EventChainVerification event_chain_verification(
    const engine::data::event::EventChainVerificationOutcome& outcome);

}  // namespace morvex::executor::executor
