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
constexpr std::array<json::FieldSpec, 3> kKeyFields{{{"branch", false}, {"space", false}, {"key", true}}};

template <class Record>
Result<Record, Error> read_key_only(const json::JsonContent& body, std::string_view record_name) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKeyFields, record_name));
  Record record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.key, common::Bytes::deserialize(*fields[2]));
  return record;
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

}  // namespace morvex::executor::types::kv_branch
