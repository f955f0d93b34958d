/*
 * Describes the JSON form of a card's sample entries, one record per data model, and of the
 * preview that gathers them in five optional lists. There is no reading of a whole body here.
 * `check_writable` goes over the date-times ahead of writing, so that a caller can stop before it
 * builds a tree.
 */
#include "hub/protocol/sample_preview.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

constexpr auto kKvSampleEntryRecord = catalogue_record(json::describe<KvSampleEntry>(
    "KvSampleEntry", json::field("key", &KvSampleEntry::key),
    json::field("value_summary", &KvSampleEntry::value_summary)));

// `example_value` names `FreeValueKind` because it may hold any JSON value.
constexpr auto kJsonSampleEntryRecord = catalogue_record(json::describe<JsonSampleEntry>(
    "JsonSampleEntry", json::field("path", &JsonSampleEntry::path),
    json::field<FreeValueKind>("example_value", &JsonSampleEntry::example_value)));

// `example_metadata` takes `FreeObjectKind` and not `FreeValueKind`, which keeps the member's rule
// that it is an object.
constexpr auto kVectorSampleEntryRecord = catalogue_record(json::describe<VectorSampleEntry>(
    "VectorSampleEntry", json::field("collection", &VectorSampleEntry::collection),
    json::field("dimension", &VectorSampleEntry::dimension),
    json::field<FreeObjectKind>("example_metadata", &VectorSampleEntry::example_metadata),
    json::field("vector_preview", &VectorSampleEntry::vector_preview)));

constexpr auto kEventSampleEntryRecord = catalogue_record(json::describe<EventSampleEntry>(
    "EventSampleEntry", json::field("stream", &EventSampleEntry::stream),
    json::field("timestamp", &EventSampleEntry::timestamp),
    json::field("event_summary", &EventSampleEntry::event_summary)));

constexpr auto kBranchSampleEntryRecord = catalogue_record(json::describe<BranchSampleEntry>(
    "BranchSampleEntry", json::field("name", &BranchSampleEntry::name),
    json::field("created", &BranchSampleEntry::created), json::field("is_default", &BranchSampleEntry::is_default)));

// Joins two rules for a list: one that is none is left out of the written object, and the array
// form may end before it.
constexpr json::FieldRule kSampleList = json::left_out | json::may_end_array;

// Since the five lists all carry the rule, an array may stop after any of them, for instance after
// `kv` and `json`, leaving the other three as none.
constexpr auto kSamplePreviewRecord = catalogue_record(json::describe<SamplePreview>(
    "SamplePreview", json::field("kv", &SamplePreview::kv, kSampleList),
    json::field("json", &SamplePreview::json, kSampleList),
    json::field("vectors", &SamplePreview::vectors, kSampleList),
    json::field("events", &SamplePreview::events, kSampleList),
    json::field("branches", &SamplePreview::branches, kSampleList)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(KvSampleEntry, kKvSampleEntryRecord)
MORVEX_RECORD_CODECS_WITH_TREE(JsonSampleEntry, kJsonSampleEntryRecord)
MORVEX_RECORD_CODECS_WITH_TREE(VectorSampleEntry, kVectorSampleEntryRecord)
MORVEX_RECORD_CODECS_WITH_TREE(EventSampleEntry, kEventSampleEntryRecord)
MORVEX_RECORD_CODECS_WITH_TREE(BranchSampleEntry, kBranchSampleEntryRecord)
MORVEX_RECORD_CODECS_WITH_TREE(SamplePreview, kSamplePreviewRecord)

Result<void, core::DateTimeError> SamplePreview::check_writable() const {
  // Only events and branches hold date-times, so the other three lists need no check. The optional
  // is tested before it is dereferenced; a list that is present but empty passes.
  if (events)
    for (const EventSampleEntry& entry : *events) MORVEX_TRY(writable_date_time(entry.timestamp));
  // Branches come second, so when both lists hold a bad date the error returned is the event's.
  if (branches)
    for (const BranchSampleEntry& entry : *branches) MORVEX_TRY(writable_date_time(entry.created));
  return {};
}

}  // namespace morvex::hub::protocol
