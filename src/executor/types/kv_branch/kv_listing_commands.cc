#include "executor/types/kv_branch/kv_listing_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/types/common/command_fields.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;
using common::read_optional_bytes;
using common::read_optional_text;
using common::read_optional_u64;
using common::write_present;

constexpr std::array<json::FieldSpec, 7> kKvListingCommandsListFields{{{"branch", false},
                                                      {"space", false},
                                                      {"prefix", false},
                                                      {"cursor", false},
                                                      {"limit", false},
                                                      {"as_of", false},
                                                      {"as_of_time", false}}};
constexpr std::array<json::FieldSpec, 4> kKvListingCommandsScanFields{
    {{"branch", false}, {"space", false}, {"start", false}, {"limit", false}}};
constexpr std::array<json::FieldSpec, 5> kKvListingCommandsCountFields{
    {{"branch", false}, {"space", false}, {"prefix", false}, {"as_of", false}, {"as_of_time", false}}};
constexpr std::array<json::FieldSpec, 4> kKvListingCommandsSampleFields{
    {{"branch", false}, {"space", false}, {"prefix", false}, {"count", false}}};

void begin(json::JsonWriter& writer, std::string_view tag, const std::optional<std::string>& branch,
           const std::optional<std::string>& space) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  write_present(writer, "branch", branch);
  write_present(writer, "space", space);
}

}  // namespace

Result<KvList, Error> read_kv_list(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKvListingCommandsListFields, "KvList"));
  KvList record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.prefix, read_optional_bytes(fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.cursor, read_optional_bytes(fields[3]));
  MORVEX_ASSIGN_OR_RETURN(record.limit, read_optional_u64(fields[4]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of, read_optional_u64(fields[5]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of_time, read_optional_u64(fields[6]));
  return record;
}

Result<KvScan, Error> read_kv_scan(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKvListingCommandsScanFields, "KvScan"));
  KvScan record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.start, read_optional_bytes(fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.limit, read_optional_u64(fields[3]));
  return record;
}

Result<KvCount, Error> read_kv_count(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKvListingCommandsCountFields, "KvCount"));
  KvCount record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.prefix, read_optional_bytes(fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of, read_optional_u64(fields[3]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of_time, read_optional_u64(fields[4]));
  return record;
}

Result<KvSample, Error> read_kv_sample(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKvListingCommandsSampleFields, "KvSample"));
  KvSample record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.prefix, read_optional_bytes(fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.count, read_optional_u64(fields[3]));
  return record;
}

void KvList::serialize(json::JsonWriter& writer) const {
  begin(writer, kTag, branch, space);
  write_present(writer, "prefix", prefix);
  write_present(writer, "cursor", cursor);
  write_present(writer, "limit", limit);
  write_present(writer, "as_of", as_of);
  write_present(writer, "as_of_time", as_of_time);
  writer.end_object();
}

void KvScan::serialize(json::JsonWriter& writer) const {
  begin(writer, kTag, branch, space);
  write_present(writer, "start", start);
  write_present(writer, "limit", limit);
  writer.end_object();
}

void KvCount::serialize(json::JsonWriter& writer) const {
  begin(writer, kTag, branch, space);
  write_present(writer, "prefix", prefix);
  write_present(writer, "as_of", as_of);
  write_present(writer, "as_of_time", as_of_time);
  writer.end_object();
}

void KvSample::serialize(json::JsonWriter& writer) const {
  begin(writer, kTag, branch, space);
  write_present(writer, "prefix", prefix);
  write_present(writer, "count", count);
  writer.end_object();
}

}  // namespace morvex::executor::types::kv_branch
