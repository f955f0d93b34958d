#include "executor/types/kv_branch/kv_batch_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/types/common/command_fields.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;

constexpr std::array<json::FieldSpec, 3> kPutFields{{{"branch", false}, {"space", false}, {"entries", true}}};
constexpr std::array<json::FieldSpec, 3> kKeysFields{{{"branch", false}, {"space", false}, {"keys", true}}};

template <class Record>
Result<Record, Error> read_keys_command(const json::JsonContent& body, std::string_view record_name) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKeysFields, record_name));
  Record record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, common::read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, common::read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.keys, common::read_bytes_list(*fields[2]));
  return record;
}

void write_keys_command(json::JsonWriter& writer, std::string_view tag, const KvKeysFields& record) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  common::write_present(writer, "branch", record.branch);
  common::write_present(writer, "space", record.space);
  writer.key("keys");
  common::write_bytes_list(writer, record.keys);
  writer.end_object();
}

}  // namespace

Result<KvBatchPut, Error> read_kv_batch_put(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kPutFields, "KvBatchPut"));
  KvBatchPut record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, common::read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, common::read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.entries, batch_inputs::read_batch_kv_entries(*fields[2]));
  return record;
}

Result<KvBatchGet, Error> read_kv_batch_get(const json::JsonContent& body) {
  return read_keys_command<KvBatchGet>(body, "KvBatchGet");
}
Result<KvBatchDelete, Error> read_kv_batch_delete(const json::JsonContent& body) {
  return read_keys_command<KvBatchDelete>(body, "KvBatchDelete");
}
Result<KvBatchExists, Error> read_kv_batch_exists(const json::JsonContent& body) {
  return read_keys_command<KvBatchExists>(body, "KvBatchExists");
}

void KvBatchPut::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("type");
  writer.string(kTag);
  common::write_present(writer, "branch", branch);
  common::write_present(writer, "space", space);
  writer.key("entries");
  writer.begin_array();
  for (const auto& entry : entries) entry.serialize(writer);
  writer.end_array();
  writer.end_object();
}

void KvBatchGet::serialize(json::JsonWriter& writer) const { write_keys_command(writer, kTag, *this); }
void KvBatchDelete::serialize(json::JsonWriter& writer) const { write_keys_command(writer, kTag, *this); }
void KvBatchExists::serialize(json::JsonWriter& writer) const { write_keys_command(writer, kTag, *this); }

}  // namespace morvex::executor::types::kv_branch
