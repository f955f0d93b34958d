#include "executor/types/hub/hub_ref_lists.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

namespace hub_ref_list_records {

constexpr auto kHubRefEntry = common::result_record(cj::describe<HubRefEntry>(
    "HubRefEntry", cj::field("branch", &HubRefEntry::branch), cj::field("manifest_hash", &HubRefEntry::manifest_hash),
    cj::field("last_updated", &HubRefEntry::last_updated)));

constexpr auto kHubRefList = common::result_record(cj::describe<HubRefList>(
    "HubRefList", cj::field("dataset", &HubRefList::dataset),
    cj::field("default_branch", &HubRefList::default_branch), cj::field("refs", &HubRefList::refs)));

constexpr auto kHubYankedEntry = common::result_record(cj::describe<HubYankedEntry>(
    "HubYankedEntry", cj::field("dataset", &HubYankedEntry::dataset), cj::field("branch", &HubYankedEntry::branch),
    cj::field("manifest_hash", &HubYankedEntry::manifest_hash), cj::field("yanked_at", &HubYankedEntry::yanked_at),
    cj::field("reason", &HubYankedEntry::reason)));

constexpr auto kHubYankedList = common::result_record(cj::describe<HubYankedList>(
    "HubYankedList", cj::field("generated_at", &HubYankedList::generated_at),
    cj::field("total", &HubYankedList::total), cj::field("items", &HubYankedList::items)));

}  // namespace hub_ref_list_records

MORVEX_RECORD_CODECS_WITH_TREE(HubRefEntry, hub_ref_list_records::kHubRefEntry)
MORVEX_RECORD_CODECS_WITH_TREE(HubRefList, hub_ref_list_records::kHubRefList)
MORVEX_RECORD_CODECS_WITH_TREE(HubYankedEntry, hub_ref_list_records::kHubYankedEntry)
MORVEX_RECORD_CODECS_WITH_TREE(HubYankedList, hub_ref_list_records::kHubYankedList)

}  // namespace morvex::executor::types::hub
