#include "executor/types/vector_input/batch_vector_entry.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/types/vector_input/vector_input_values.h"

namespace morvex::executor::types::vector_input {

namespace cj = core::json;

namespace {

constexpr std::array<cj::FieldSpec, 3> kBatchVectorEntryFields{{{"key", true}, {"vector", true}, {"metadata", false}}};
constexpr uint32_t kBatchVectorEntryMetadataMayBeLeftOff = 1u << 2;

}  // namespace

Result<BatchVectorEntry, cj::JsonReadError> read_batch_vector_entry(const cj::JsonContent& content) {
  BatchVectorEntry entry;
  MORVEX_TRY(read_input_record(
      content, kBatchVectorEntryFields, "BatchVectorEntry",
      [&](size_t field, const cj::JsonContent* value) -> Result<void, cj::JsonReadError> {
        if (field == 0) {
          MORVEX_ASSIGN_OR_RETURN(entry.key, cj::read_string(*value));
        } else if (field == 1) {
          MORVEX_ASSIGN_OR_RETURN(entry.vector, read_vector_components(*value));
        } else if (value == nullptr) {
          entry.metadata.reset();
        } else {
          entry.metadata = hold_json_value(*value);
        }
        return {};
      },
      kBatchVectorEntryMetadataMayBeLeftOff));
  return entry;
}

void BatchVectorEntry::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("key");
  writer.string(key);
  writer.key("vector");
  writer.begin_array();
  for (double component : vector) writer.floating(component);
  writer.end_array();
  if (metadata) {
    writer.key("metadata");
    writer.content(*metadata);
  }
  writer.end_object();
}

}  // namespace morvex::executor::types::vector_input
