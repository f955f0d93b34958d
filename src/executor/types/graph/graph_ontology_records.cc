#include "executor/types/graph/graph_ontology_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/record_codec.h"
#include "executor/types/common/described_record_members.h"
#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_ontology_records {
namespace {

template <common::ResultWriter W, class Definition>
void write_type_summary(W& writer, const Definition& definition, std::string_view count_key, uint64_t count) {
  writer.begin_object();
  definition.write_members(writer);
  writer.key(count_key);
  writer.unsigned_integer(count);
  writer.end_object();
}

// The count is taken as it is met; every other member is set aside, in the
// order met, for the definition's reader, which keeps its own members and
// drops the rest. A missing count is reported before anything of the
// definition is looked at.
template <class Definition>
GraphFieldStatus read_type_summary(const cj::JsonContent& value, cj::ContentSource source,
                                   std::string_view struct_name, std::string_view count_key, Definition& definition,
                                   uint64_t& count) {
  if (value.kind != cj::JsonContent::Kind::map)
    return std::unexpected(
        cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "struct " + std::string(struct_name))));
  bool counted = false;
  std::vector<cj::JsonEntry> set_aside;
  for (const cj::JsonEntry& entry : value.entries) {
    if (entry.key != count_key) {
      set_aside.push_back(entry);
      continue;
    }
    if (counted) return std::unexpected(cj::JsonReadError(cj::duplicate_field_message(count_key)));
    counted = true;
    MORVEX_ASSIGN_OR_RETURN(count, cj::read_u64(entry.value));
  }
  if (!counted) return std::unexpected(cj::JsonReadError(cj::missing_field_message(count_key)));
  MORVEX_ASSIGN_OR_RETURN(definition, Definition::deserialize(cj::JsonContent::map(std::move(set_aside)), source));
  return {};
}

// A list of types, left out when empty; in object form a list left out is
// empty and a null list a wrong value, in array form only the lists may be cut off.
template <class Item>
struct TypeListKind : cj::ListKind<cj::NestedKind<Item>> {
  static bool absent(const std::vector<Item>& list) { return list.empty(); }
};
constexpr auto kTypeList = cj::defaulted | cj::null_is_value | cj::left_out | cj::may_end_array;

template <class R>
constexpr auto ontology(std::string_view name) {
  using Object = typename decltype(R::object_types)::value_type;
  using Link = typename decltype(R::link_types)::value_type;
  return cj::describe<R>(name, cj::field("graph", &R::graph), cj::field("status", &R::status),
                         cj::field<TypeListKind<Object>>("object_types", &R::object_types, kTypeList),
                         cj::field<TypeListKind<Link>>("link_types", &R::link_types, kTypeList),
                         cj::field("version", &R::version), cj::field("timestamp", &R::timestamp))
      .read(cj::ReadOrder::as_met)
      .repeats(cj::RepeatedFields::refused);
}

}  // namespace

constexpr auto kGraphOntologyData = ontology<GraphOntologyData>("GraphOntologyData");
constexpr auto kGraphOntologySummaryData = ontology<GraphOntologySummaryData>("GraphOntologySummaryData");

}  // namespace graph_ontology_records

namespace records = graph_ontology_records;

// A summary's codecs, the same for both kinds of type but for the count's key.
#define MORVEX_TYPE_SUMMARY_CODECS(R, count_member)                                                           \
  void R::write_json(cj::JsonWriter& writer) const {                                                          \
    records::write_type_summary(writer, definition, #count_member, count_member);                             \
  }                                                                                                           \
  void R::write_json(cj::JsonTreeWriter& writer) const {                                                      \
    records::write_type_summary(writer, definition, #count_member, count_member);                             \
  }                                                                                                           \
  nlohmann::json R::to_value_tree() const { return tree_of(*this); }                                          \
  Result<R, cj::JsonReadError> R::deserialize(const cj::JsonContent& value, cj::ContentSource source) {       \
    R summary;                                                                                                \
    MORVEX_TRY(records::read_type_summary(value, source, #R, #count_member, summary.definition,               \
                                          summary.count_member));                                             \
    return summary;                                                                                           \
  }                                                                                                           \
  Result<R, cj::JsonReadError> R::deserialize(const nlohmann::json& tree) {                                   \
    return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);                             \
  }

MORVEX_TYPE_SUMMARY_CODECS(GraphObjectTypeSummaryData, node_count)
MORVEX_TYPE_SUMMARY_CODECS(GraphLinkTypeSummaryData, edge_count)
#undef MORVEX_TYPE_SUMMARY_CODECS

MORVEX_RECORD_CODECS_WRITE_JSON(GraphOntologyData, records::kGraphOntologyData)
MORVEX_RECORD_CODECS_WRITE_JSON(GraphOntologySummaryData, records::kGraphOntologySummaryData)

}  // namespace morvex::executor::types::graph
