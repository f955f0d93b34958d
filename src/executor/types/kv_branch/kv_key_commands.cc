#include "executor/types/kv_branch/kv_key_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/types/common/command_fields.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;
using common::read_optional_text;
using common::read_optional_u64;

namespace {

using Error = json::JsonReadError;

constexpr std::array<json::FieldSpec, 4> kKvPutFields{{
    {"branch", false}, {"space", false}, {"key", true}, {"value", true}}};
constexpr std::array<json::FieldSpec, 5> kKvGetFields{{
    {"branch", false}, {"space", false}, {"key", true}, {"as_of", false}, {"as_of_time", false}}};
constexpr std::array<json::FieldSpec, 3> kKvKeyCommandsKeyFields{{{"branch", false}, {"space", false}, {"key", true}}};

template <class Record>
Result<Record, Error> read_key_only(const json::JsonContent& body, std::string_view record_name) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKvKeyCommandsKeyFields, record_name));
  Record record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.key, common::Bytes::deserialize(*fields[2]));
  return record;
}

// "type", then `branch` and `space` when present, then `key`.
void write_key_head(json::JsonWriter& writer, std::string_view tag, const std::optional<std::string>& branch,
                    const std::optional<std::string>& space, const common::Bytes& key) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  common::write_present(writer, "branch", branch);
  common::write_present(writer, "space", space);
  writer.key("key");
  key.serialize(writer);
}

void write_key_only(json::JsonWriter& writer, std::string_view tag, const KvKeyFields& fields) {
  write_key_head(writer, tag, fields.branch, fields.space, fields.key);
  writer.end_object();
}

}  // namespace

Result<KvPut, Error> read_kv_put(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKvPutFields, "KvPut"));
  KvPut record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.key, common::Bytes::deserialize(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.value, common::Bytes::deserialize(*fields[3]));
  return record;
}

Result<KvGet, Error> read_kv_get(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKvGetFields, "KvGet"));
  KvGet record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.key, common::Bytes::deserialize(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of, read_optional_u64(fields[3]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of_time, read_optional_u64(fields[4]));
  return record;
}

Result<KvDelete, Error> read_kv_delete(const json::JsonContent& body) {
  return read_key_only<KvDelete>(body, "KvDelete");
}
Result<KvExists, Error> read_kv_exists(const json::JsonContent& body) {
  return read_key_only<KvExists>(body, "KvExists");
}
Result<KvHistory, Error> read_kv_history(const json::JsonContent& body) {
  return read_key_only<KvHistory>(body, "KvHistory");
}

void KvPut::serialize(json::JsonWriter& writer) const {
  write_key_head(writer, kTag, branch, space, key);
  writer.key("value");
  value.serialize(writer);
  writer.end_object();
}

void KvGet::serialize(json::JsonWriter& writer) const {
  write_key_head(writer, kTag, branch, space, key);
  common::write_present(writer, "as_of", as_of);
  common::write_present(writer, "as_of_time", as_of_time);
  writer.end_object();
}

void KvDelete::serialize(json::JsonWriter& writer) const { write_key_only(writer, kTag, *this); }
void KvExists::serialize(json::JsonWriter& writer) const { write_key_only(writer, kTag, *this); }
void KvHistory::serialize(json::JsonWriter& writer) const { write_key_only(writer, kTag, *this); }

}  // namespace morvex::executor::types::kv_branch
