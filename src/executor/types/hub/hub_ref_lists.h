// The records of hub_refs and hub_yanked results: HubRefList (a dataset's
// refs, each a HubRefEntry) and HubYankedList (the hub's yanked manifests,
// each a HubYankedEntry). Every key is required and null is refused; names,
// hashes, times and yank reasons are plain strings, never re-validated, and
// the yanked list's total is not compared with its items. Read as an object
// (unknown keys skipped, a repeated one refused) or an array of exactly all
// values; written as objects.
#pragma once

#include <array>

#include "core/json/record_members.h"

namespace morvex::executor::types::hub {

struct HubRefEntry {
  std::string branch;
  std::string manifest_hash;
  std::string last_updated;

  MORVEX_RECORD_MEMBERS(HubRefEntry);
};

struct HubRefList {
  std::string dataset;
  std::string default_branch;
  std::vector<HubRefEntry> refs;

  MORVEX_RECORD_MEMBERS(HubRefList);
};

struct HubYankedEntry {
  std::string dataset;
  std::string branch;
  std::string manifest_hash;
  std::string yanked_at;
  std::string reason;

  MORVEX_RECORD_MEMBERS(HubYankedEntry);
};

struct HubYankedList {
  std::string generated_at;
  uint64_t total = 0;
  std::vector<HubYankedEntry> items;

  MORVEX_RECORD_MEMBERS(HubYankedList);
};

}  // namespace morvex::executor::types::hub
