#include "executor/types/vector_commands/vector_read_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/types/vector_commands/vector_command_body.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;

namespace {

constexpr cj::FieldSpec kVectorReadBranch{"branch", false};
constexpr cj::FieldSpec kVectorReadSpace{"space", false};
constexpr cj::FieldSpec kVectorReadCollection{"collection", true};
constexpr cj::FieldSpec kVectorReadKey{"key", true};
constexpr cj::FieldSpec kVectorReadAsOf{"as_of", false};
constexpr cj::FieldSpec kVectorReadAsOfTime{"as_of_time", false};
constexpr cj::FieldSpec kVectorReadLimit{"limit", false};

constexpr std::array<cj::FieldSpec, 5> kVectorCountFields{
    {kVectorReadBranch, kVectorReadSpace, kVectorReadCollection, kVectorReadAsOf, kVectorReadAsOfTime}};
constexpr std::array<cj::FieldSpec, 4> kVectorSampleFields{
    {kVectorReadBranch, kVectorReadSpace, kVectorReadCollection, {"count", false}}};
constexpr std::array<cj::FieldSpec, 6> kVectorGetFields{
    {kVectorReadBranch, kVectorReadSpace, kVectorReadCollection, kVectorReadKey, kVectorReadAsOf, kVectorReadAsOfTime}};
// "vector_history" and "vector_exists" share one field list.
constexpr std::array<cj::FieldSpec, 4> kVectorKeyFields{
    {kVectorReadBranch, kVectorReadSpace, kVectorReadCollection, kVectorReadKey}};
constexpr std::array<cj::FieldSpec, 8> kVectorListKeysFields{{kVectorReadBranch, kVectorReadSpace,
                                                              kVectorReadCollection, {"prefix", false},
                                                              {"cursor", false}, kVectorReadLimit, kVectorReadAsOf,
                                                              kVectorReadAsOfTime}};
constexpr std::array<cj::FieldSpec, 5> kVectorScanFields{
    {kVectorReadBranch, kVectorReadSpace, kVectorReadCollection, {"start", false}, kVectorReadLimit}};

}  // namespace

VectorReadResult<VectorCount> read_vector_count(const cj::JsonContent& body) {
  return read_vector_body<VectorCount>(body, kVectorCountFields, "VectorCount", &VectorCount::branch,
                                       &VectorCount::space, &VectorCount::collection, &VectorCount::as_of,
                                       &VectorCount::as_of_time);
}

VectorReadResult<VectorSample> read_vector_sample(const cj::JsonContent& body) {
  return read_vector_body<VectorSample>(body, kVectorSampleFields, "VectorSample", &VectorSample::branch,
                                        &VectorSample::space, &VectorSample::collection, &VectorSample::count);
}

VectorReadResult<VectorGet> read_vector_get(const cj::JsonContent& body) {
  return read_vector_body<VectorGet>(body, kVectorGetFields, "VectorGet", &VectorGet::branch, &VectorGet::space,
                                     &VectorGet::collection, &VectorGet::key, &VectorGet::as_of,
                                     &VectorGet::as_of_time);
}

VectorReadResult<VectorHistory> read_vector_history(const cj::JsonContent& body) {
  return read_vector_body<VectorHistory>(body, kVectorKeyFields, "VectorHistory", &VectorHistory::branch,
                                         &VectorHistory::space, &VectorHistory::collection, &VectorHistory::key);
}

VectorReadResult<VectorExists> read_vector_exists(const cj::JsonContent& body) {
  return read_vector_body<VectorExists>(body, kVectorKeyFields, "VectorExists", &VectorExists::branch,
                                        &VectorExists::space, &VectorExists::collection, &VectorExists::key);
}

VectorReadResult<VectorListKeys> read_vector_list_keys(const cj::JsonContent& body) {
  return read_vector_body<VectorListKeys>(body, kVectorListKeysFields, "VectorListKeys", &VectorListKeys::branch,
                                          &VectorListKeys::space, &VectorListKeys::collection,
                                          &VectorListKeys::prefix, &VectorListKeys::cursor, &VectorListKeys::limit,
                                          &VectorListKeys::as_of, &VectorListKeys::as_of_time);
}

VectorReadResult<VectorScan> read_vector_scan(const cj::JsonContent& body) {
  return read_vector_body<VectorScan>(body, kVectorScanFields, "VectorScan", &VectorScan::branch,
                                      &VectorScan::space, &VectorScan::collection, &VectorScan::start,
                                      &VectorScan::limit);
}

void VectorCount::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_count", *this, kVectorCountFields, &VectorCount::branch, &VectorCount::space,
                    &VectorCount::collection, &VectorCount::as_of, &VectorCount::as_of_time);
}

void VectorSample::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_sample", *this, kVectorSampleFields, &VectorSample::branch, &VectorSample::space,
                    &VectorSample::collection, &VectorSample::count);
}

void VectorGet::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_get", *this, kVectorGetFields, &VectorGet::branch, &VectorGet::space,
                    &VectorGet::collection, &VectorGet::key, &VectorGet::as_of, &VectorGet::as_of_time);
}

void VectorHistory::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_history", *this, kVectorKeyFields, &VectorHistory::branch,
                    &VectorHistory::space, &VectorHistory::collection, &VectorHistory::key);
}

void VectorExists::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_exists", *this, kVectorKeyFields, &VectorExists::branch, &VectorExists::space,
                    &VectorExists::collection, &VectorExists::key);
}

void VectorListKeys::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_list_keys", *this, kVectorListKeysFields, &VectorListKeys::branch,
                    &VectorListKeys::space, &VectorListKeys::collection, &VectorListKeys::prefix,
                    &VectorListKeys::cursor, &VectorListKeys::limit, &VectorListKeys::as_of,
                    &VectorListKeys::as_of_time);
}

void VectorScan::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_scan", *this, kVectorScanFields, &VectorScan::branch, &VectorScan::space,
                    &VectorScan::collection, &VectorScan::start, &VectorScan::limit);
}

}  // namespace morvex::executor::types::vector_commands
