/*
 * Ties a single ref, a list entry and a whole ref list to their JSON keys. `Ref` and `RefList` are
 * each read from a complete answer body, while an entry has no `read` of its own and is reached
 * through the list's `refs`. Of the three, only the list has a checked way out to a JSON value.
 */
#include "hub/protocol/ref.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

constexpr auto kRefRecord = catalogue_record(json::describe<Ref>(
    "Ref", json::field("dataset", &Ref::dataset), json::field("branch", &Ref::branch),
    json::field("manifest_hash", &Ref::manifest_hash), json::field("last_updated", &Ref::last_updated)));

// An entry has no `dataset` key, since the list around it names the dataset once.
constexpr auto kRefEntryRecord = catalogue_record(json::describe<RefEntry>(
    "RefEntry", json::field("branch", &RefEntry::branch), json::field("manifest_hash", &RefEntry::manifest_hash),
    json::field("last_updated", &RefEntry::last_updated)));

constexpr auto kRefListRecord = catalogue_record(json::describe<RefList>(
    "RefList", json::field("dataset", &RefList::dataset), json::field("default_branch", &RefList::default_branch),
    json::field("refs", &RefList::refs)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(Ref, kRefRecord)
MORVEX_RECORD_CODECS_WITH_TREE(RefEntry, kRefEntryRecord)
MORVEX_RECORD_CODECS_WITH_TREE(RefList, kRefListRecord)

Result<Ref, json::JsonReadError> Ref::read(std::string_view body) {
  return read_answer<Ref>(body);
}

Result<RefList, json::JsonReadError> RefList::read(std::string_view body) {
  return read_answer<RefList>(body);
}

Result<nlohmann::json, core::DateTimeError> RefList::to_json_value() const {
  // The dates are checked before the tree is built, and the first one that cannot be written ends
  // the call with its error.
  for (const RefEntry& entry : refs) MORVEX_TRY(writable_date_time(entry.last_updated));
  return to_value_tree();
}

}  // namespace morvex::hub::protocol
