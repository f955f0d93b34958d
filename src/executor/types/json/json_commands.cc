#include "executor/types/json/json_commands.h"

#include <array>
#include <tuple>
#include <utility>

#include "core/json/json_messages.h"
#include "executor/types/common/command_fields.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

using Value = const cj::JsonContent*;  // nullptr: an optional field absent or null
using Status = Result<void, cj::JsonReadError>;

std::unexpected<cj::JsonReadError> fail(std::string message) {
  return std::unexpected(cj::JsonReadError(std::move(message)));
}

Status set(std::optional<std::string>& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, common::read_optional_text(value));
  return {};
}
Status set(std::optional<uint64_t>& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, common::read_optional_u64(value));
  return {};
}
Status set(std::string& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_string(*value));
  return {};
}
Status set(cj::JsonContent& out, Value value) {
  out = *value;
  return {};
}
Status set(JsonIndexType& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, read_json_index_type(*value, cj::ContentSource::buffered));
  return {};
}

// A list: only an array, read element by element; the first bad element
// fails the whole command.
template <class Item, class ReadItem>
Status set_list(std::vector<Item>& out, Value value, ReadItem read_item) {
  if (value->kind != cj::JsonContent::Kind::sequence)
    return fail(cj::invalid_type_message(cj::describe(*value), "a sequence"));
  out.clear();
  out.reserve(value->items.size());
  for (const auto& element : value->items) {
    MORVEX_ASSIGN_OR_RETURN(Item item, read_item(element));
    out.push_back(std::move(item));
  }
  return {};
}
Status set(std::vector<std::string>& out, Value value) {
  return set_list(out, value, [](const cj::JsonContent& element) { return cj::read_string(element); });
}
Status set(std::vector<BatchJsonEntry>& out, Value value) { return set_list(out, value, read_batch_json_entry); }
Status set(std::vector<BatchJsonGetEntry>& out, Value value) {
  return set_list(out, value, read_batch_json_get_entry);
}
Status set(std::vector<BatchJsonDeleteEntry>& out, Value value) {
  return set_list(out, value, read_batch_json_delete_entry);
}

// Reads a body whose fields are `members`, in declaration order.
template <class Record, size_t N, class... Members>
JsonReadResult<Record> read_body(const cj::JsonContent& body, const std::array<cj::FieldSpec, N>& fields,
                                 std::string_view variant, Members... members) {
  static_assert(sizeof...(Members) == N);
  Record record;
  auto targets = std::make_tuple(members...);
  MORVEX_TRY(cj::read_command_fields(body, fields, variant, [&](size_t field, Value value) -> Status {
    Status status;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((field == I ? (void)(status = set(record.*std::get<I>(targets), value)) : void()), ...);
    }(std::index_sequence_for<Members...>{});
    return status;
  }));
  return record;
}

// The written form of each field kind: an absent optional field leaves no
// member, every other field is written as it stands.
void put_member(cj::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
  common::write_present(writer, key, value);
}
void put_member(cj::JsonWriter& writer, std::string_view key, const std::optional<uint64_t>& value) {
  common::write_present(writer, key, value);
}
void put_member(cj::JsonWriter& writer, std::string_view key, const std::string& value) {
  writer.key(key);
  writer.string(value);
}
void put_member(cj::JsonWriter& writer, std::string_view key, const cj::JsonContent& value) {
  writer.key(key);
  writer.content(value);
}
void put_member(cj::JsonWriter& writer, std::string_view key, JsonIndexType value) {
  writer.key(key);
  writer.string(name(value));
}
void put_member(cj::JsonWriter& writer, std::string_view key, const std::vector<std::string>& values) {
  writer.key(key);
  writer.begin_array();
  for (const auto& value : values) writer.string(value);
  writer.end_array();
}
template <class Entry>
void put_member(cj::JsonWriter& writer, std::string_view key, const std::vector<Entry>& entries) {
  writer.key(key);
  writer.begin_array();
  for (const auto& entry : entries) entry.serialize(writer);
  writer.end_array();
}

// Writes a command whose fields are `members`, under the keys of the same
// field list its reader binds, so every key written is one the reader takes.
template <class Record, size_t N, class... Members>
void write_body(cj::JsonWriter& writer, std::string_view tag, const Record& record,
                const std::array<cj::FieldSpec, N>& fields, Members... members) {
  static_assert(sizeof...(Members) == N);
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  size_t field = 0;
  (put_member(writer, fields[field++].name, record.*members), ...);
  writer.end_object();
}

constexpr cj::FieldSpec kJsonCommandsBranch{"branch", false};
constexpr cj::FieldSpec kJsonCommandsSpace{"space", false};
constexpr cj::FieldSpec kKey{"key", true};
constexpr cj::FieldSpec kPath{"path", true};
constexpr cj::FieldSpec kJsonCommandsAsOf{"as_of", false};
constexpr cj::FieldSpec kJsonCommandsAsOfTime{"as_of_time", false};
constexpr cj::FieldSpec kEntries{"entries", true};
constexpr cj::FieldSpec kPrefix{"prefix", false};
constexpr cj::FieldSpec kJsonCommandsLimit{"limit", false};

constexpr std::array<cj::FieldSpec, 5> kSetFields{{kJsonCommandsBranch, kJsonCommandsSpace, kKey, kPath, {"value", true}}};
constexpr std::array<cj::FieldSpec, 6> kJsonCommandsGetFields{{kJsonCommandsBranch, kJsonCommandsSpace, kKey, kPath, kJsonCommandsAsOf, kJsonCommandsAsOfTime}};
constexpr std::array<cj::FieldSpec, 4> kJsonCommandsDeleteFields{{kJsonCommandsBranch, kJsonCommandsSpace, kKey, kPath}};
constexpr std::array<cj::FieldSpec, 3> kJsonCommandsKeyFields{{kJsonCommandsBranch, kJsonCommandsSpace, kKey}};
constexpr std::array<cj::FieldSpec, 3> kBatchExistsFields{{kJsonCommandsBranch, kJsonCommandsSpace, {"keys", true}}};
constexpr std::array<cj::FieldSpec, 3> kBatchWriteFields{{kJsonCommandsBranch, kJsonCommandsSpace, kEntries}};
constexpr std::array<cj::FieldSpec, 5> kBatchGetFields{{kJsonCommandsBranch, kJsonCommandsSpace, kEntries, kJsonCommandsAsOf, kJsonCommandsAsOfTime}};
constexpr std::array<cj::FieldSpec, 7> kJsonCommandsListFields{
    {kJsonCommandsBranch, kJsonCommandsSpace, kPrefix, {"cursor", false}, kJsonCommandsLimit, kJsonCommandsAsOf, kJsonCommandsAsOfTime}};
constexpr std::array<cj::FieldSpec, 4> kJsonCommandsScanFields{{kJsonCommandsBranch, kJsonCommandsSpace, {"start", false}, kJsonCommandsLimit}};
constexpr std::array<cj::FieldSpec, 5> kJsonCommandsCountFields{{kJsonCommandsBranch, kJsonCommandsSpace, kPrefix, kJsonCommandsAsOf, kJsonCommandsAsOfTime}};
constexpr std::array<cj::FieldSpec, 4> kJsonCommandsSampleFields{{kJsonCommandsBranch, kJsonCommandsSpace, kPrefix, {"count", false}}};
constexpr std::array<cj::FieldSpec, 5> kCreateIndexFields{
    {kJsonCommandsBranch, kJsonCommandsSpace, {"name", true}, {"field_path", true}, {"index_type", true}}};
constexpr std::array<cj::FieldSpec, 3> kDropIndexFields{{kJsonCommandsBranch, kJsonCommandsSpace, {"name", true}}};
constexpr std::array<cj::FieldSpec, 2> kListIndexesFields{{kJsonCommandsBranch, kJsonCommandsSpace}};

}  // namespace

JsonReadResult<JsonSet> read_json_set(const cj::JsonContent& body) {
  return read_body<JsonSet>(body, kSetFields, "JsonSet", &JsonSet::branch, &JsonSet::space, &JsonSet::key,
                            &JsonSet::path, &JsonSet::value);
}

JsonReadResult<JsonGet> read_json_get(const cj::JsonContent& body) {
  return read_body<JsonGet>(body, kJsonCommandsGetFields, "JsonGet", &JsonGet::branch, &JsonGet::space, &JsonGet::key,
                            &JsonGet::path, &JsonGet::as_of, &JsonGet::as_of_time);
}

JsonReadResult<JsonDelete> read_json_delete(const cj::JsonContent& body) {
  return read_body<JsonDelete>(body, kJsonCommandsDeleteFields, "JsonDelete", &JsonDelete::branch, &JsonDelete::space,
                               &JsonDelete::key, &JsonDelete::path);
}

JsonReadResult<JsonHistory> read_json_history(const cj::JsonContent& body) {
  return read_body<JsonHistory>(body, kJsonCommandsKeyFields, "JsonHistory", &JsonHistory::branch, &JsonHistory::space,
                                &JsonHistory::key);
}

JsonReadResult<JsonExists> read_json_exists(const cj::JsonContent& body) {
  return read_body<JsonExists>(body, kJsonCommandsKeyFields, "JsonExists", &JsonExists::branch, &JsonExists::space,
                               &JsonExists::key);
}

JsonReadResult<JsonBatchExists> read_json_batch_exists(const cj::JsonContent& body) {
  return read_body<JsonBatchExists>(body, kBatchExistsFields, "JsonBatchExists", &JsonBatchExists::branch,
                                    &JsonBatchExists::space, &JsonBatchExists::keys);
}

JsonReadResult<JsonBatchSet> read_json_batch_set(const cj::JsonContent& body) {
  return read_body<JsonBatchSet>(body, kBatchWriteFields, "JsonBatchSet", &JsonBatchSet::branch,
                                 &JsonBatchSet::space, &JsonBatchSet::entries);
}

JsonReadResult<JsonBatchGet> read_json_batch_get(const cj::JsonContent& body) {
  return read_body<JsonBatchGet>(body, kBatchGetFields, "JsonBatchGet", &JsonBatchGet::branch, &JsonBatchGet::space,
                                 &JsonBatchGet::entries, &JsonBatchGet::as_of, &JsonBatchGet::as_of_time);
}

JsonReadResult<JsonBatchDelete> read_json_batch_delete(const cj::JsonContent& body) {
  return read_body<JsonBatchDelete>(body, kBatchWriteFields, "JsonBatchDelete", &JsonBatchDelete::branch,
                                    &JsonBatchDelete::space, &JsonBatchDelete::entries);
}

JsonReadResult<JsonList> read_json_list(const cj::JsonContent& body) {
  return read_body<JsonList>(body, kJsonCommandsListFields, "JsonList", &JsonList::branch, &JsonList::space, &JsonList::prefix,
                             &JsonList::cursor, &JsonList::limit, &JsonList::as_of, &JsonList::as_of_time);
}

JsonReadResult<JsonScan> read_json_scan(const cj::JsonContent& body) {
  return read_body<JsonScan>(body, kJsonCommandsScanFields, "JsonScan", &JsonScan::branch, &JsonScan::space, &JsonScan::start,
                             &JsonScan::limit);
}

JsonReadResult<JsonCount> read_json_count(const cj::JsonContent& body) {
  return read_body<JsonCount>(body, kJsonCommandsCountFields, "JsonCount", &JsonCount::branch, &JsonCount::space,
                              &JsonCount::prefix, &JsonCount::as_of, &JsonCount::as_of_time);
}

JsonReadResult<JsonSample> read_json_sample(const cj::JsonContent& body) {
  return read_body<JsonSample>(body, kJsonCommandsSampleFields, "JsonSample", &JsonSample::branch, &JsonSample::space,
                               &JsonSample::prefix, &JsonSample::count);
}

JsonReadResult<JsonCreateIndex> read_json_create_index(const cj::JsonContent& body) {
  return read_body<JsonCreateIndex>(body, kCreateIndexFields, "JsonCreateIndex", &JsonCreateIndex::branch,
                                    &JsonCreateIndex::space, &JsonCreateIndex::name, &JsonCreateIndex::field_path,
                                    &JsonCreateIndex::index_type);
}

JsonReadResult<JsonDropIndex> read_json_drop_index(const cj::JsonContent& body) {
  return read_body<JsonDropIndex>(body, kDropIndexFields, "JsonDropIndex", &JsonDropIndex::branch,
                                  &JsonDropIndex::space, &JsonDropIndex::name);
}

JsonReadResult<JsonListIndexes> read_json_list_indexes(const cj::JsonContent& body) {
  return read_body<JsonListIndexes>(body, kListIndexesFields, "JsonListIndexes", &JsonListIndexes::branch,
                                    &JsonListIndexes::space);
}

void JsonSet::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_set", *this, kSetFields,
             &JsonSet::branch, &JsonSet::space, &JsonSet::key, &JsonSet::path, &JsonSet::value);
}

void JsonGet::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_get", *this, kJsonCommandsGetFields,
             &JsonGet::branch, &JsonGet::space, &JsonGet::key, &JsonGet::path, &JsonGet::as_of, &JsonGet::as_of_time);
}

void JsonDelete::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_delete", *this, kJsonCommandsDeleteFields,
             &JsonDelete::branch, &JsonDelete::space, &JsonDelete::key, &JsonDelete::path);
}

void JsonHistory::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_history", *this, kJsonCommandsKeyFields, &JsonHistory::branch, &JsonHistory::space, &JsonHistory::key);
}

void JsonExists::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_exists", *this, kJsonCommandsKeyFields, &JsonExists::branch, &JsonExists::space, &JsonExists::key);
}

void JsonBatchExists::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_batch_exists", *this, kBatchExistsFields,
             &JsonBatchExists::branch, &JsonBatchExists::space, &JsonBatchExists::keys);
}

void JsonBatchSet::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_batch_set", *this, kBatchWriteFields,
             &JsonBatchSet::branch, &JsonBatchSet::space, &JsonBatchSet::entries);
}

void JsonBatchGet::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_batch_get", *this, kBatchGetFields,
             &JsonBatchGet::branch, &JsonBatchGet::space, &JsonBatchGet::entries, &JsonBatchGet::as_of,
             &JsonBatchGet::as_of_time);
}

void JsonBatchDelete::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_batch_delete", *this, kBatchWriteFields,
             &JsonBatchDelete::branch, &JsonBatchDelete::space, &JsonBatchDelete::entries);
}

void JsonList::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_list", *this, kJsonCommandsListFields,
             &JsonList::branch, &JsonList::space, &JsonList::prefix, &JsonList::cursor, &JsonList::limit,
             &JsonList::as_of, &JsonList::as_of_time);
}

void JsonScan::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_scan", *this, kJsonCommandsScanFields,
             &JsonScan::branch, &JsonScan::space, &JsonScan::start, &JsonScan::limit);
}

void JsonCount::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_count", *this, kJsonCommandsCountFields,
             &JsonCount::branch, &JsonCount::space, &JsonCount::prefix, &JsonCount::as_of, &JsonCount::as_of_time);
}

void JsonSample::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_sample", *this, kJsonCommandsSampleFields,
             &JsonSample::branch, &JsonSample::space, &JsonSample::prefix, &JsonSample::count);
}

void JsonCreateIndex::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_create_index", *this, kCreateIndexFields,
             &JsonCreateIndex::branch, &JsonCreateIndex::space, &JsonCreateIndex::name, &JsonCreateIndex::field_path,
             &JsonCreateIndex::index_type);
}

void JsonDropIndex::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_drop_index", *this, kDropIndexFields,
             &JsonDropIndex::branch, &JsonDropIndex::space, &JsonDropIndex::name);
}

void JsonListIndexes::serialize(cj::JsonWriter& writer) const {
  write_body(writer, "json_list_indexes", *this, kListIndexesFields, &JsonListIndexes::branch, &JsonListIndexes::space);
}

}  // namespace morvex::executor::types::json
