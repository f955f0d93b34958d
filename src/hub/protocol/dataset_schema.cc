/*
 * Ties each struct of a dataset's schema to its JSON keys and generates the code that reads and
 * writes it. The descriptions run from the inside out: a namespace, collection or stream is
 * described first, then the section that lists it, and last the schema that holds the four
 * optional sections. The descriptions set keys and presence rules but compare no fields with each
 * other, so a collection's `count` and `dimension` are taken as given.
 */
#include "hub/protocol/dataset_schema.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

using VectorMetricKind = json::UnitVariantKind<VectorMetric, kVectorMetricNames>;

constexpr auto kKvNamespaceRecord = catalogue_record(json::describe<KvNamespace>(
    "KvNamespace", json::field("prefix", &KvNamespace::prefix), json::field("value_type", &KvNamespace::value_type),
    json::field("entry_count", &KvNamespace::entry_count)));

constexpr auto kKvSchemaRecord =
    catalogue_record(json::describe<KvSchema>("KvSchema", json::field("namespaces", &KvSchema::namespaces)));

// The map's kind is spelled out, as for the card's snippets, but no rule is attached: `fields` is
// not marked as defaulted the way those are.
constexpr auto kJsonSchemaRecord = catalogue_record(json::describe<JsonSchema>(
    "JsonSchema", json::field<json::KeyedMapKind<json::ScalarKind<std::string>>>("fields", &JsonSchema::fields)));

// `metric` travels as a name from kVectorMetricNames, which follows the enumerators' order: `l2`
// has the value 1 and its name is at index 1. A new metric needs its name at the matching place.
constexpr auto kVectorCollectionRecord = catalogue_record(json::describe<VectorCollection>(
    "VectorCollection", json::field("name", &VectorCollection::name),
    json::field("dimension", &VectorCollection::dimension), json::field("count", &VectorCollection::count),
    json::field<VectorMetricKind>("metric", &VectorCollection::metric)));

constexpr auto kVectorsSchemaRecord = catalogue_record(
    json::describe<VectorsSchema>("VectorsSchema", json::field("collections", &VectorsSchema::collections)));

// `event_shape` must be given, and null is a value like any other.
constexpr auto kEventStreamRecord = catalogue_record(json::describe<EventStream>(
    "EventStream", json::field("name", &EventStream::name),
    json::field<FreeValueKind>("event_shape", &EventStream::event_shape, json::null_is_value)));

constexpr auto kEventsSchemaRecord =
    catalogue_record(json::describe<EventsSchema>("EventsSchema", json::field("streams", &EventsSchema::streams)));

// One rule is shared so that the four sections behave alike. A schema holding just `vectors` is
// written as an object with that single key, with no nulls for the others.
constexpr json::FieldRule kSection = json::left_out | json::may_end_array;

constexpr auto kDatasetSchemaRecord = catalogue_record(json::describe<DatasetSchema>(
    "DatasetSchema", json::field("kv", &DatasetSchema::kv, kSection), json::field("json", &DatasetSchema::json, kSection),
    json::field("vectors", &DatasetSchema::vectors, kSection),
    json::field("events", &DatasetSchema::events, kSection)));

}  // namespace

// The records are local to this file, so the codecs that use them have to be generated here. Each
// line must pair a type with its own record.
MORVEX_RECORD_CODECS_WITH_TREE(KvNamespace, kKvNamespaceRecord)
MORVEX_RECORD_CODECS_WITH_TREE(KvSchema, kKvSchemaRecord)
MORVEX_RECORD_CODECS_WITH_TREE(JsonSchema, kJsonSchemaRecord)
MORVEX_RECORD_CODECS_WITH_TREE(VectorCollection, kVectorCollectionRecord)
MORVEX_RECORD_CODECS_WITH_TREE(VectorsSchema, kVectorsSchemaRecord)
MORVEX_RECORD_CODECS_WITH_TREE(EventStream, kEventStreamRecord)
MORVEX_RECORD_CODECS_WITH_TREE(EventsSchema, kEventsSchemaRecord)
MORVEX_RECORD_CODECS_WITH_TREE(DatasetSchema, kDatasetSchemaRecord)

}  // namespace morvex::hub::protocol
