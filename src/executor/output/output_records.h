// The records the output module defines for itself: the remote origin of a
// database cloned from the dataset hub (answer of "remote_get") with its
// frontier entries, and the answer of "inference_unload". Each is written as
// one object, members in the order declared here, in compact text and into a
// value tree, from its description (output_records.cc). All three are read back from an object (undeclared keys
// skipped; the two remote-origin records refuse a repeated key, which only
// text read in its own order can hold) or from an array of the values in
// declaration order (the frontier entry's `local_version` may be left off).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "core/json/json_writer.h"

namespace morvex::executor::output {

struct RemoteOriginFrontierInfo {
  std::string branch;
  std::string base;
  std::optional<uint64_t> local_version;  // left out when absent

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<RemoteOriginFrontierInfo, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

  bool operator==(const RemoteOriginFrontierInfo&) const = default;
};

struct RemoteOriginInfo {
  std::string remote_url;
  std::string dataset;
  std::string branch;
  std::string manifest_hash;
  uint64_t fetched_at_micros = 0;  // microseconds since the Unix epoch
  std::vector<RemoteOriginFrontierInfo> base_frontier;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<RemoteOriginInfo, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

  bool operator==(const RemoteOriginInfo&) const = default;
};

struct InferenceUnloadResult {
  bool unloaded = false;  // at least one cached generation engine was removed

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  // An object (other keys skipped) or [unloaded].
  static Result<InferenceUnloadResult, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

  bool operator==(const InferenceUnloadResult&) const = default;
};

}  // namespace morvex::executor::output
