#include "executor/types/json/json_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

using JsonCommandIndexTypeKind =
    cj::NamedEnumKind<JsonIndexType, read_json_index_type, static_cast<std::string_view (*)(JsonIndexType)>(name), 3>;
constexpr auto kJsonOptionalMember = cj::optional_member;

// Batch entries are read as met, with a short array refused before its
// elements and a repeated field refused (the row stored from one holds one
// value per field).
template <class D>
constexpr auto json_batch_entry(D description) {
  return description.read(cj::ReadOrder::as_met)
      .repeats(cj::RepeatedFields::refused)
      .short_array(cj::ShortArrays::refused_first);
}

constexpr auto kBatchJsonEntry = json_batch_entry(
    cj::describe<BatchJsonEntry>("BatchJsonEntry", cj::field("key", &BatchJsonEntry::key),
                                 cj::field("path", &BatchJsonEntry::path), cj::field("value", &BatchJsonEntry::value)));

template <class Entry>
constexpr auto json_batch_target(std::string_view name) {
  return json_batch_entry(
      cj::describe<Entry>(name, cj::field("key", &BatchJsonTarget::key), cj::field("path", &BatchJsonTarget::path)));
}

constexpr auto kBatchJsonTarget = json_batch_target<BatchJsonTarget>("BatchJsonTarget");
constexpr auto kBatchJsonGetEntry = json_batch_target<BatchJsonGetEntry>("BatchJsonGetEntry");
constexpr auto kBatchJsonDeleteEntry = json_batch_target<BatchJsonDeleteEntry>("BatchJsonDeleteEntry");

template <const auto& D>
using JsonEntriesKind = cj::ListKind<cj::DescribedKind<D>>;

// Every body starts with its scope; the rest follows in declaration order.
template <class Record, class... Fields>
constexpr auto json_scoped_body(std::string_view name, Fields... fields) {
  return cj::as_met_body(cj::describe<Record>(name, cj::field("branch", &JsonScope::branch, kJsonOptionalMember),
                                              cj::field("space", &JsonScope::space, kJsonOptionalMember), fields...));
}

constexpr auto kJsonSet =
    json_scoped_body<JsonSet>("variant Command::JsonSet", cj::field("key", &JsonSet::key),
                              cj::field("path", &JsonSet::path), cj::field("value", &JsonSet::value));
constexpr auto kJsonGet = json_scoped_body<JsonGet>("variant Command::JsonGet", cj::field("key", &JsonGet::key),
                                                    cj::field("path", &JsonGet::path),
                                                    cj::field("as_of", &JsonGet::as_of, kJsonOptionalMember),
                                                    cj::field("as_of_time", &JsonGet::as_of_time, kJsonOptionalMember));
constexpr auto kJsonDelete = json_scoped_body<JsonDelete>(
    "variant Command::JsonDelete", cj::field("key", &JsonDelete::key), cj::field("path", &JsonDelete::path));
constexpr auto kJsonHistory =
    json_scoped_body<JsonHistory>("variant Command::JsonHistory", cj::field("key", &JsonKeyFields::key));
constexpr auto kJsonExists =
    json_scoped_body<JsonExists>("variant Command::JsonExists", cj::field("key", &JsonKeyFields::key));
constexpr auto kJsonBatchExists =
    json_scoped_body<JsonBatchExists>("variant Command::JsonBatchExists", cj::field("keys", &JsonBatchExists::keys));
constexpr auto kJsonBatchSet = json_scoped_body<JsonBatchSet>(
    "variant Command::JsonBatchSet", cj::field<JsonEntriesKind<kBatchJsonEntry>>("entries", &JsonBatchSet::entries));
constexpr auto kJsonBatchGet = json_scoped_body<JsonBatchGet>(
    "variant Command::JsonBatchGet", cj::field<JsonEntriesKind<kBatchJsonGetEntry>>("entries", &JsonBatchGet::entries),
    cj::field("as_of", &JsonBatchGet::as_of, kJsonOptionalMember),
    cj::field("as_of_time", &JsonBatchGet::as_of_time, kJsonOptionalMember));
constexpr auto kJsonBatchDelete = json_scoped_body<JsonBatchDelete>(
    "variant Command::JsonBatchDelete",
    cj::field<JsonEntriesKind<kBatchJsonDeleteEntry>>("entries", &JsonBatchDelete::entries));
constexpr auto kJsonList =
    json_scoped_body<JsonList>("variant Command::JsonList", cj::field("prefix", &JsonList::prefix, kJsonOptionalMember),
                               cj::field("cursor", &JsonList::cursor, kJsonOptionalMember),
                               cj::field("limit", &JsonList::limit, kJsonOptionalMember),
                               cj::field("as_of", &JsonList::as_of, kJsonOptionalMember),
                               cj::field("as_of_time", &JsonList::as_of_time, kJsonOptionalMember));
constexpr auto kJsonScan =
    json_scoped_body<JsonScan>("variant Command::JsonScan", cj::field("start", &JsonScan::start, kJsonOptionalMember),
                               cj::field("limit", &JsonScan::limit, kJsonOptionalMember));
constexpr auto kJsonCount = json_scoped_body<JsonCount>(
    "variant Command::JsonCount", cj::field("prefix", &JsonCount::prefix, kJsonOptionalMember),
    cj::field("as_of", &JsonCount::as_of, kJsonOptionalMember),
    cj::field("as_of_time", &JsonCount::as_of_time, kJsonOptionalMember));
constexpr auto kJsonSample = json_scoped_body<JsonSample>("variant Command::JsonSample",
                                                          cj::field("prefix", &JsonSample::prefix, kJsonOptionalMember),
                                                          cj::field("count", &JsonSample::count, kJsonOptionalMember));
constexpr auto kJsonCreateIndex =
    json_scoped_body<JsonCreateIndex>("variant Command::JsonCreateIndex", cj::field("name", &JsonCreateIndex::name),
                                      cj::field("field_path", &JsonCreateIndex::field_path),
                                      cj::field<JsonCommandIndexTypeKind>("index_type", &JsonCreateIndex::index_type));
constexpr auto kJsonDropIndex =
    json_scoped_body<JsonDropIndex>("variant Command::JsonDropIndex", cj::field("name", &JsonDropIndex::name));
constexpr auto kJsonListIndexes = json_scoped_body<JsonListIndexes>("variant Command::JsonListIndexes");

}  // namespace

void BatchJsonEntry::serialize(cj::JsonWriter& writer) const { cj::write_record<kBatchJsonEntry>(writer, *this); }
void BatchJsonTarget::serialize(cj::JsonWriter& writer) const { cj::write_record<kBatchJsonTarget>(writer, *this); }

Result<BatchJsonEntry, cj::JsonReadError> read_batch_json_entry(const cj::JsonContent& content) {
  return cj::read_record<kBatchJsonEntry>(content, cj::ContentSource::buffered);
}
Result<BatchJsonGetEntry, cj::JsonReadError> read_batch_json_get_entry(const cj::JsonContent& content) {
  return cj::read_record<kBatchJsonGetEntry>(content, cj::ContentSource::buffered);
}
Result<BatchJsonDeleteEntry, cj::JsonReadError> read_batch_json_delete_entry(const cj::JsonContent& content) {
  return cj::read_record<kBatchJsonDeleteEntry>(content, cj::ContentSource::buffered);
}

MORVEX_COMMAND_CODECS(JsonSet, kJsonSet, "json_set")
MORVEX_COMMAND_CODECS(JsonGet, kJsonGet, "json_get")
MORVEX_COMMAND_CODECS(JsonDelete, kJsonDelete, "json_delete")
MORVEX_COMMAND_CODECS(JsonHistory, kJsonHistory, "json_history")
MORVEX_COMMAND_CODECS(JsonExists, kJsonExists, "json_exists")
MORVEX_COMMAND_CODECS(JsonBatchExists, kJsonBatchExists, "json_batch_exists")
MORVEX_COMMAND_CODECS(JsonBatchSet, kJsonBatchSet, "json_batch_set")
MORVEX_COMMAND_CODECS(JsonBatchGet, kJsonBatchGet, "json_batch_get")
MORVEX_COMMAND_CODECS(JsonBatchDelete, kJsonBatchDelete, "json_batch_delete")
MORVEX_COMMAND_CODECS(JsonList, kJsonList, "json_list")
MORVEX_COMMAND_CODECS(JsonScan, kJsonScan, "json_scan")
MORVEX_COMMAND_CODECS(JsonCount, kJsonCount, "json_count")
MORVEX_COMMAND_CODECS(JsonSample, kJsonSample, "json_sample")
MORVEX_COMMAND_CODECS(JsonCreateIndex, kJsonCreateIndex, "json_create_index")
MORVEX_COMMAND_CODECS(JsonDropIndex, kJsonDropIndex, "json_drop_index")
MORVEX_COMMAND_CODECS(JsonListIndexes, kJsonListIndexes, "json_list_indexes")

}  // namespace morvex::executor::types::json
