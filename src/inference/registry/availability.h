// Whether a model can be used now and, when not, the facts behind it:
//   AvailabilityKind     ready, not_in_catalog, path_missing, task_not_supported,
//                        local_execution_not_built, provider_not_built,
//                        network_disabled, key_missing, not_downloaded
//   AvailabilityDetails  {model, provider, availability, pull_spec?, size_bytes?,
//                         key_env_var?, config_key?, collection?}
// The details travel only inside an inference error and are only written:
// compact text in this member order or a value tree, absent members left out
// (never null). The kind is written as its name and read from the name or a
// one-key map (records that carry it are read back on the IPC client).
//
// API:
//   name(kind), kAvailabilityKindNames, read_availability_kind(content, source)
//   details.serialize(writer) / details.to_value_tree()
#pragma once

#include <array>

#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "inference/settings/provider_kind.h"

namespace morvex::inference::registry {

enum class AvailabilityKind : uint8_t {
  ready,
  not_in_catalog,
  path_missing,
  task_not_supported,
  local_execution_not_built,
  provider_not_built,
  network_disabled,
  key_missing,
  not_downloaded,
};

inline constexpr std::array<std::string_view, 9> kAvailabilityKindNames{
    "ready",     "not_in_catalog",   "path_missing", "task_not_supported", "local_execution_not_built",
    "provider_not_built", "network_disabled", "key_missing",  "not_downloaded"};

std::string_view name(AvailabilityKind kind);
Result<AvailabilityKind, core::json::JsonReadError> read_availability_kind(
    const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered);

// Plain value; any thread.
struct AvailabilityDetails {
  std::string model;
  settings::ProviderKind provider = settings::ProviderKind::local;
  AvailabilityKind availability = AvailabilityKind::ready;
  std::optional<std::string> pull_spec;    // with not_downloaded
  std::optional<uint64_t> size_bytes;      // with not_downloaded
  std::optional<std::string> key_env_var;  // with key_missing
  std::optional<std::string> config_key;   // with key_missing: "<provider>.api_key"
  std::optional<std::string> collection;   // set by the executor for a vector collection

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  // Read back only by tests and the described-records round trip.
  static Result<AvailabilityDetails, core::json::JsonReadError> deserialize(const core::json::JsonContent& value,
                                                                           core::json::ContentSource source);

  friend bool operator==(const AvailabilityDetails&, const AvailabilityDetails&) = default;
};

}  // namespace morvex::inference::registry
