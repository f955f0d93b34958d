#include "executor/types/vector_commands/vector_query_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/types/vector_commands/vector_command_body.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;

namespace {

constexpr cj::FieldSpec kVectorQueryBranch{"branch", false};
constexpr cj::FieldSpec kVectorQuerySpace{"space", false};
constexpr cj::FieldSpec kVectorQueryCollection{"collection", true};
constexpr cj::FieldSpec kVectorQueryK{"k", true};
constexpr cj::FieldSpec kVectorQueryFilter{"filter", false};
constexpr cj::FieldSpec kVectorQueryAsOf{"as_of", false};
constexpr cj::FieldSpec kVectorQueryAsOfTime{"as_of_time", false};

constexpr std::array<cj::FieldSpec, 9> kVectorQueryFields{
    {kVectorQueryBranch, kVectorQuerySpace, kVectorQueryCollection,
     // Defaulted: left out it is the empty list, a null is a wrong type.
     {.name = "query", .required = false, .null_is_value = true}, {"text", false}, kVectorQueryK, kVectorQueryFilter,
     kVectorQueryAsOf, kVectorQueryAsOfTime}};
constexpr std::array<cj::FieldSpec, 8> kVectorIndexQueryFields{
    {kVectorQueryBranch, kVectorQuerySpace, kVectorQueryCollection, {"query", true}, kVectorQueryK,
     kVectorQueryFilter, kVectorQueryAsOf, kVectorQueryAsOfTime}};

}  // namespace

VectorReadResult<VectorQuery> read_vector_query(const cj::JsonContent& body) {
  return read_vector_body<VectorQuery>(body, kVectorQueryFields, "VectorQuery", &VectorQuery::branch,
                                       &VectorQuery::space, &VectorQuery::collection, &VectorQuery::query,
                                       &VectorQuery::text, &VectorQuery::k, &VectorQuery::filter,
                                       &VectorQuery::as_of, &VectorQuery::as_of_time);
}

VectorReadResult<VectorIndexQuery> read_vector_index_query(const cj::JsonContent& body) {
  return read_vector_body<VectorIndexQuery>(body, kVectorIndexQueryFields, "VectorIndexQuery",
                                            &VectorIndexQuery::branch, &VectorIndexQuery::space,
                                            &VectorIndexQuery::collection, &VectorIndexQuery::query,
                                            &VectorIndexQuery::k, &VectorIndexQuery::filter,
                                            &VectorIndexQuery::as_of, &VectorIndexQuery::as_of_time);
}

void VectorQuery::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_query", *this, kVectorQueryFields, &VectorQuery::branch, &VectorQuery::space,
                    &VectorQuery::collection, &VectorQuery::query, &VectorQuery::text, &VectorQuery::k,
                    &VectorQuery::filter, &VectorQuery::as_of, &VectorQuery::as_of_time);
}

void VectorIndexQuery::serialize(cj::JsonWriter& writer) const {
  write_vector_body(writer, "vector_index_query", *this, kVectorIndexQueryFields, &VectorIndexQuery::branch,
                    &VectorIndexQuery::space, &VectorIndexQuery::collection, &VectorIndexQuery::query,
                    &VectorIndexQuery::k, &VectorIndexQuery::filter, &VectorIndexQuery::as_of,
                    &VectorIndexQuery::as_of_time);
}

}  // namespace morvex::executor::types::vector_commands
