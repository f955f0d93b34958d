// InferenceCapability: what one model can do here and now, the answer of
// `inference_model_capability` ("inference_capability"). 18 members, written
// in this order as compact text (a value tree keeps keys in byte order);
// `pull_spec` and `size_bytes` (present only with not_downloaded) are left
// out when absent, every other member is always written.
//
// Read back on the IPC client from buffered content or a value tree: an
// object (members in any order, undeclared ones skipped, a repeat refused,
// the first missing required member named) or an array of the 18 values in
// order, where the array may stop before `pull_spec` or `size_bytes` but not
// before a later member.
//
// API:
//   cap.serialize(writer) / cap.to_value_tree()
//   InferenceCapability::deserialize(content, source) / deserialize(tree)
#pragma once

#include "core/json/record_members.h"
#include "inference/registry/availability.h"
#include "inference/settings/provider_kind.h"

namespace morvex::inference::registry {

struct InferenceCapability {
  settings::ProviderKind provider = settings::ProviderKind::local;
  std::string model;
  AvailabilityKind availability = AvailabilityKind::ready;
  std::optional<std::string> pull_spec;
  std::optional<uint64_t> size_bytes;
  bool can_generate = false;
  bool can_tokenize = false;
  bool can_embed = false;
  bool can_rank = false;
  bool requires_network = false;
  bool requires_api_key = false;
  bool provider_feature_enabled = false;
  bool network_enabled = false;
  uint64_t embedding_dim = 0;  // 0 when the model has none or is not catalogued
  bool supports_tools = false;
  bool supports_json_object = false;
  bool supports_json_schema = false;
  bool supports_logprobs = false;

  MORVEX_RECORD_MEMBERS(InferenceCapability);
};

}  // namespace morvex::inference::registry
