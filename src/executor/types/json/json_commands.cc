/*
 * Declares the wire shape of the JSON-document commands and their batch entries as compile-time
 * descriptions, which drive both reading and writing. A command body is described through
 * json_scoped_body, which puts the JsonScope fields first and the command's own fields after them.
 * The batch commands wrap an entry description in a list kind, and the standalone entry readers
 * use the same descriptions, so an entry obeys the same rules either way. A change to a
 * description therefore changes the accepted input and the written text together.
 */
#include "executor/types/json/json_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

using JsonCommandIndexTypeKind =
    cj::NamedEnumKind<JsonIndexType, read_json_index_type, static_cast<std::string_view (*)(JsonIndexType)>(name), 3>;
// Lets a body omit `branch` or `space`, which leaves the optional empty instead of failing the
// read.
constexpr auto kJsonOptionalMember = cj::optional_member;

// Batch entries are read as met, with a short array refused before its
// elements and a repeated field refused (the row stored from one holds one
// value per field).
template <class D>
constexpr auto json_batch_entry(D description) {
  // With the two fields of a target, [5] is refused for its length before the ill-typed 5 is
  // looked at.
  return description.read(cj::ReadOrder::as_met)
      .repeats(cj::RepeatedFields::refused)
      .short_array(cj::ShortArrays::refused_first);
}

// Field order is part of the format: ["k", "$.a", 7] fills key, path and value by place, and
// writing uses the same order. Swapping two fields here would silently exchange key and path in
// array input, since both are strings.
constexpr auto kBatchJsonEntry = json_batch_entry(
    cj::describe<BatchJsonEntry>("BatchJsonEntry", cj::field("key", &BatchJsonEntry::key),
                                 cj::field("path", &BatchJsonEntry::path), cj::field("value", &BatchJsonEntry::value)));

// The member pointers name the base, BatchJsonTarget, and still fit Entry because it derives from
// it. Entry itself stays the described type, so a read yields the get or delete entry rather than
// the base.
template <class Entry>
constexpr auto json_batch_target(std::string_view name) {
  return json_batch_entry(
      cj::describe<Entry>(name, cj::field("key", &BatchJsonTarget::key), cj::field("path", &BatchJsonTarget::path)));
}

// Serves BatchJsonTarget::serialize, which the get and delete entries inherit. A field added to
// just one of those entries would not be written by that method.
constexpr auto kBatchJsonTarget = json_batch_target<BatchJsonTarget>("BatchJsonTarget");
constexpr auto kBatchJsonGetEntry = json_batch_target<BatchJsonGetEntry>("BatchJsonGetEntry");
constexpr auto kBatchJsonDeleteEntry = json_batch_target<BatchJsonDeleteEntry>("BatchJsonDeleteEntry");

// D is taken by reference, so it must be an object with static storage; that is why the entry
// descriptions are named constants and not built in place.
template <const auto& D>
using JsonEntriesKind = cj::ListKind<cj::DescribedKind<D>>;

// Every body starts with its scope; the rest follows in declaration order.
template <class Record, class... Fields>
constexpr auto json_scoped_body(std::string_view name, Fields... fields) {
  // Record must derive from JsonScope for these two member pointers to apply. For JsonSet the
  // resulting order is branch, space, key, path, value; with an empty pack, as for
  // JsonListIndexes, the scope is the whole body.
  return cj::as_met_body(cj::describe<Record>(name, cj::field("branch", &JsonScope::branch, kJsonOptionalMember),
                                              cj::field("space", &JsonScope::space, kJsonOptionalMember), fields...));
}

}  // namespace

void BatchJsonEntry::serialize(cj::JsonWriter& writer) const { cj::write_record<kBatchJsonEntry>(writer, *this); }
void BatchJsonTarget::serialize(cj::JsonWriter& writer) const { cj::write_record<kBatchJsonTarget>(writer, *this); }

// The source is fixed to buffered content, so callers cannot pass a value tree, and a failed read
// comes back as the error side of the Result.
Result<BatchJsonEntry, cj::JsonReadError> read_batch_json_entry(const cj::JsonContent& content) {
  return cj::read_record<kBatchJsonEntry>(content, cj::ContentSource::buffered);
}
Result<BatchJsonGetEntry, cj::JsonReadError> read_batch_json_get_entry(const cj::JsonContent& content) {
  return cj::read_record<kBatchJsonGetEntry>(content, cj::ContentSource::buffered);
}
Result<BatchJsonDeleteEntry, cj::JsonReadError> read_batch_json_delete_entry(const cj::JsonContent& content) {
  return cj::read_record<kBatchJsonDeleteEntry>(content, cj::ContentSource::buffered);
}

// In these definitions R is the record being described and kName its name. Batch `entries` and
// `index_type` spell out their kind: the first to apply the entry rules above, the second to go
// through read_json_index_type. A new record member also needs a field here to be read or written.
MORVEX_DESCRIBED_COMMAND_AS(JsonSet, "json_set",
                            json_scoped_body<R>(kName, MORVEX_FIELD(key), MORVEX_FIELD(path), MORVEX_FIELD(value)))
MORVEX_DESCRIBED_COMMAND_AS(JsonGet, "json_get",
                            json_scoped_body<R>(kName, MORVEX_FIELD(key), MORVEX_FIELD(path), MORVEX_OPTIONAL(as_of),
                                                MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_AS(JsonDelete, "json_delete",
                            json_scoped_body<R>(kName, MORVEX_FIELD(key), MORVEX_FIELD(path)))
MORVEX_DESCRIBED_COMMAND_AS(JsonHistory, "json_history", json_scoped_body<R>(kName, MORVEX_FIELD(key)))
MORVEX_DESCRIBED_COMMAND_AS(JsonExists, "json_exists", json_scoped_body<R>(kName, MORVEX_FIELD(key)))
MORVEX_DESCRIBED_COMMAND_AS(JsonBatchExists, "json_batch_exists", json_scoped_body<R>(kName, MORVEX_FIELD(keys)))
MORVEX_DESCRIBED_COMMAND_AS(JsonBatchSet, "json_batch_set",
                            json_scoped_body<R>(kName,
                                                cj::field<JsonEntriesKind<kBatchJsonEntry>>("entries", &R::entries)))
MORVEX_DESCRIBED_COMMAND_AS(JsonBatchGet, "json_batch_get",
                            json_scoped_body<R>(kName,
                                                cj::field<JsonEntriesKind<kBatchJsonGetEntry>>("entries", &R::entries),
                                                MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_AS(JsonBatchDelete, "json_batch_delete",
                            json_scoped_body<R>(kName, cj::field<JsonEntriesKind<kBatchJsonDeleteEntry>>("entries",
                                                                                                         &R::entries)))
MORVEX_DESCRIBED_COMMAND_AS(JsonList, "json_list",
                            json_scoped_body<R>(kName, MORVEX_OPTIONAL(prefix), MORVEX_OPTIONAL(cursor),
                                                MORVEX_OPTIONAL(limit), MORVEX_OPTIONAL(as_of),
                                                MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_AS(JsonScan, "json_scan",
                            json_scoped_body<R>(kName, MORVEX_OPTIONAL(start), MORVEX_OPTIONAL(limit)))
MORVEX_DESCRIBED_COMMAND_AS(JsonCount, "json_count",
                            json_scoped_body<R>(kName, MORVEX_OPTIONAL(prefix), MORVEX_OPTIONAL(as_of),
                                                MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_AS(JsonSample, "json_sample",
                            json_scoped_body<R>(kName, MORVEX_OPTIONAL(prefix), MORVEX_OPTIONAL(count)))
MORVEX_DESCRIBED_COMMAND_AS(JsonCreateIndex, "json_create_index",
                            json_scoped_body<R>(kName, MORVEX_FIELD(name), MORVEX_FIELD(field_path),
                                                cj::field<JsonCommandIndexTypeKind>("index_type", &R::index_type)))
MORVEX_DESCRIBED_COMMAND_AS(JsonDropIndex, "json_drop_index", json_scoped_body<R>(kName, MORVEX_FIELD(name)))
MORVEX_DESCRIBED_COMMAND_AS(JsonListIndexes, "json_list_indexes", json_scoped_body<R>(kName))

}  // namespace morvex::executor::types::json
