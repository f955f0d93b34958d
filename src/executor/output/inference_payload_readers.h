// The reader of the one struct-shaped inference payload, "inference_models"
// (a terminal page of ModelInfo records), as the IPC client reads it back
// from the owner: read from its page description (described_payloads.h).
//
// API:
//   read_struct_payload(payload, source, std::type_identity<InferenceModels>{})
#pragma once

#include "executor/output/described_payloads.h"
