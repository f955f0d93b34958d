/*
 * Ties the list of withdrawn manifests and its entries to their JSON keys. A body is read as a
 * whole list, and writing goes through a check of the dates before the value tree is built.
 */
#include "hub/protocol/yanked_list.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

using YankReasonKind = json::UnitVariantKind<YankReason, kYankReasonNames>;

// `YankReasonKind` pairs the enum with `kYankReasonNames`, whose names stand in the order of the
// enumerators, from `dmca` at 0 to `other` at 4. A new reason has to go into both at the same
// position.
constexpr auto kYankedEntryRecord = catalogue_record(json::describe<YankedEntry>(
    "YankedEntry", json::field("dataset", &YankedEntry::dataset), json::field("branch", &YankedEntry::branch),
    json::field("manifest_hash", &YankedEntry::manifest_hash), json::field("yanked_at", &YankedEntry::yanked_at),
    json::field<YankReasonKind>("reason", &YankedEntry::reason)));

constexpr auto kYankedListRecord = catalogue_record(json::describe<YankedList>(
    "YankedList", json::field("generated_at", &YankedList::generated_at), json::field("total", &YankedList::total),
    json::field("items", &YankedList::items)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(YankedEntry, kYankedEntryRecord)
MORVEX_RECORD_CODECS_WITH_TREE(YankedList, kYankedListRecord)

Result<YankedList, json::JsonReadError> YankedList::read(std::string_view body) {
  return read_answer<YankedList>(body);
}

Result<nlohmann::json, core::DateTimeError> YankedList::to_json_value() const {
  // The list's own date is checked before those of its entries, so its error wins when several are
  // bad.
  MORVEX_TRY(writable_date_time(generated_at));
  for (const YankedEntry& entry : items) MORVEX_TRY(writable_date_time(entry.yanked_at));
  return to_value_tree();
}

}  // namespace morvex::hub::protocol
