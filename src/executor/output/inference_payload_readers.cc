#include "executor/output/inference_payload_readers.h"

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

Result<InferenceModels, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                       core::json::ContentSource source,
                                                                       std::type_identity<InferenceModels>) {
  return read_item_list_payload<InferenceModels>(payload, source, "InferenceModels",
                                                 [source](const core::json::JsonContent& items) {
                                                   return read_record_list<inference::registry::ModelInfo>(items,
                                                                                                          source);
                                                 });
}

}  // namespace morvex::executor::output
