// The hub's refs: a branch's pointer to the manifest it publishes, named by
// the manifest's hash (`Ref`, one branch), and a dataset's refs with its
// default branch (`RefList` of `RefEntry`). Nothing checks a ref against the
// dataset and branch asked for, nor a list against its default branch.
#pragma once

#include "core/date_time.h"
#include "core/json/record_members.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"
#include "hub/protocol/hash.h"

namespace morvex::hub::protocol {

struct Ref {
  DatasetName dataset;
  name::BranchName branch;
  Hash manifest_hash;
  core::DateTime last_updated;

  // A hub answer's body: exactly one JSON value, at most 127 levels deep.
  static Result<Ref, core::json::JsonReadError> read(std::string_view body);

  MORVEX_RECORD_MEMBERS(Ref);
};

struct RefEntry {
  name::BranchName branch;
  Hash manifest_hash;
  core::DateTime last_updated;

  MORVEX_RECORD_MEMBERS(RefEntry);
};

struct RefList {
  DatasetName dataset;
  name::BranchName default_branch;
  std::vector<RefEntry> refs;

  static Result<RefList, core::json::JsonReadError> read(std::string_view body);
  // Fails only for a date-time RFC 3339 cannot hold, which no reader yields.
  Result<nlohmann::json, core::DateTimeError> to_json_value() const;

  MORVEX_RECORD_MEMBERS(RefList);
};

}  // namespace morvex::hub::protocol
