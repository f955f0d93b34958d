/*
 * Describes a batch entry's members once, in a record description that both the reader and the
 * writer run from, so names and order on the wire stay the same in both directions.
 */
#include "executor/types/vector_input/batch_vector_entry.h"

#include "executor/types/vector_input/vector_input_kinds.h"

namespace morvex::executor::types::vector_input {

namespace cj = core::json;

namespace {

// The order here is also the order of the array form; `metadata` stands last because only the end
// of an array may be left out.
constexpr auto kBatchVectorEntry = result_record(cj::describe<BatchVectorEntry>(
    "BatchVectorEntry", cj::field("key", &BatchVectorEntry::key),
    cj::field<ComponentsKind>("vector", &BatchVectorEntry::vector),
    cj::field<cj::OptionalKind<HeldJsonKind>>("metadata", &BatchVectorEntry::metadata,
                                              cj::left_out | cj::may_end_array)));

}  // namespace

Result<BatchVectorEntry, cj::JsonReadError> read_batch_vector_entry(const cj::JsonContent& content) {
  return cj::read_record<kBatchVectorEntry>(content, cj::ContentSource::buffered);
}

void BatchVectorEntry::serialize(cj::JsonWriter& writer) const { cj::write_record<kBatchVectorEntry>(writer, *this); }

}  // namespace morvex::executor::types::vector_input
