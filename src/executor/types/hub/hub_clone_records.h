// The records of a clone: HubCloneResult, the summary of a finished clone
// (the data of a hub_clone_result result), and HubCloneProgress, one event
// per step the clone reaches (the data of a hub_clone_progress result), with
// its stage. A progress event carries only the optional figures of its stage
// and its writers leave the others out; its array form may end after the
// dataset. `unknown` is a stage of its own, not a catch-all: an unrecognised
// stage string is refused.
#pragma once

#include <array>

#include "core/json/record_members.h"

namespace morvex::executor::types::hub {

struct HubCloneResult {
  std::string dataset;
  std::string branch;
  std::string dest;
  std::string manifest_hash;
  uint64_t object_count = 0;
  uint64_t total_bytes = 0;

  MORVEX_RECORD_MEMBERS(HubCloneResult);
};

enum class HubCloneProgressStage : uint8_t { resolved, manifest_fetched, object_fetched, importing, done, unknown };
inline constexpr std::array<std::string_view, 6> kHubCloneProgressStageNames = {
    "resolved", "manifest_fetched", "object_fetched", "importing", "done", "unknown"};
std::string_view name(HubCloneProgressStage stage);

struct HubCloneProgress {
  HubCloneProgressStage stage = HubCloneProgressStage::resolved;
  std::string dataset;
  std::optional<std::string> branch;
  std::optional<std::string> manifest_hash;
  std::optional<uint64_t> object_count;
  std::optional<uint64_t> total_bytes;
  std::optional<uint64_t> index;  // from 1
  std::optional<uint64_t> bytes;

  MORVEX_RECORD_MEMBERS(HubCloneProgress);
};

}  // namespace morvex::executor::types::hub
