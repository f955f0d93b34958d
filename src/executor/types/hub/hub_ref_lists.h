// The records of hub_refs and hub_yanked results: HubRefList (a dataset's
// refs, each a HubRefEntry) and HubYankedList (the hub's yanked manifests,
// each a HubYankedEntry). Every key is required and null is refused; names,
// hashes, times and yank reasons are plain strings, never re-validated, and
// the yanked list's total is not compared with its items. Read as an object
// (unknown keys skipped, a repeated one refused) or an array of exactly all
// values; written as objects.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::hub {

struct HubRefEntry {
  std::string branch;
  std::string manifest_hash;
  std::string last_updated;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<HubRefEntry, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<HubRefEntry, core::json::JsonReadError> deserialize(const nlohmann::json& tree);
  friend bool operator==(const HubRefEntry&, const HubRefEntry&) = default;
};

struct HubRefList {
  std::string dataset;
  std::string default_branch;
  std::vector<HubRefEntry> refs;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<HubRefList, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<HubRefList, core::json::JsonReadError> deserialize(const nlohmann::json& tree);
  friend bool operator==(const HubRefList&, const HubRefList&) = default;
};

struct HubYankedEntry {
  std::string dataset;
  std::string branch;
  std::string manifest_hash;
  std::string yanked_at;
  std::string reason;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<HubYankedEntry, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<HubYankedEntry, core::json::JsonReadError> deserialize(const nlohmann::json& tree);
  friend bool operator==(const HubYankedEntry&, const HubYankedEntry&) = default;
};

struct HubYankedList {
  std::string generated_at;
  uint64_t total = 0;
  std::vector<HubYankedEntry> items;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<HubYankedList, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<HubYankedList, core::json::JsonReadError> deserialize(const nlohmann::json& tree);
  friend bool operator==(const HubYankedList&, const HubYankedList&) = default;
};

}  // namespace morvex::executor::types::hub
