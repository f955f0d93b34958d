// Reader of the struct-shaped payload of the model listings,
// "inference_models", as the IPC client reads it back from the owner: `items`
// (each element by the catalogue record's own reader, in array order) beside
// the page keys with a text cursor. The owner always sends one terminal page,
// but the page rules are applied all the same, so a payload that breaks them
// is refused rather than passed on.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<InferenceModels>{})
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<InferenceModels, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                       core::json::ContentSource source,
                                                                       std::type_identity<InferenceModels>);

}  // namespace morvex::executor::output
