// The records of the database commands that carry fields: "info", "health"
// and "metrics" (an optional `branch`), "describe" (optional `branch` and
// `space`) and "configure_get_key" (the `key` text). Read by the strict
// command-body rules (keys outside the list, repeats and surplus elements
// refused); written with absent fields left out.
//
// API:
//   Info, Health, Metrics, Describe, ConfigureGetKey    records; serialize(writer)
//   read_info / read_health / read_metrics / read_describe / read_configure_get_key
#pragma once

#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"

namespace morvex::executor::command {

// An admin command that may name a branch; `Tag` tells the kinds apart.
template <int Tag>
struct BranchScoped {
  std::optional<std::string> branch;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const BranchScoped&, const BranchScoped&) = default;
};

using Info = BranchScoped<0>;
using Health = BranchScoped<1>;
using Metrics = BranchScoped<2>;

struct Describe {
  std::optional<std::string> branch;
  std::optional<std::string> space;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const Describe&, const Describe&) = default;
};

struct ConfigureGetKey {
  std::string key;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const ConfigureGetKey&, const ConfigureGetKey&) = default;
};

Result<Info, core::json::JsonReadError> read_info(const core::json::JsonContent& body);
Result<Health, core::json::JsonReadError> read_health(const core::json::JsonContent& body);
Result<Metrics, core::json::JsonReadError> read_metrics(const core::json::JsonContent& body);
Result<Describe, core::json::JsonReadError> read_describe(const core::json::JsonContent& body);
Result<ConfigureGetKey, core::json::JsonReadError> read_configure_get_key(const core::json::JsonContent& body);

}  // namespace morvex::executor::command
