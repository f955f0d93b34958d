// The ontology write payload readers: the shared key reading, one key table per payload.
#include "executor/output/graph_ontology_payload_readers.h"

#include <array>

#include "executor/output/payload_reading.h"
#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace graph_ontology_payload_readers {

using Status = Result<void, json::JsonReadError>;

// A required receipt refuses null; an optional one takes null as absent.
template <class Commit>
Status commit_into(Commit& out, const json::JsonContent* value, json::ContentSource source) {
  // The typed null pointer refers to no receipt; it hands the type Commit to read_payload_commit,
  // so this one call serves the plain and the optional form.
  MORVEX_ASSIGN_OR_RETURN(out, read_payload_commit(value, source, static_cast<const Commit*>(nullptr)));
  return {};
}

// The flag commit_required and the type of Payload::commit state the same rule twice: the flag
// goes into the key table, the type decides how the value is read. Change them together.
template <class Payload>
Result<Payload, json::JsonReadError> read_type_result(const json::JsonContent& payload, json::ContentSource source,
                                                      std::string_view name, bool commit_required) {
  // A key's position here is the number the callback switches on, so both must keep the same
  // order: effect is 3, and commit, at 4, falls to the default case. The table is built on each
  // call because commit_required is a runtime value.
  const std::array<json::FieldSpec, 5> keys{
      {{"graph", true}, {"kind", true}, {"type_name", true}, {"effect", true}, {"commit", commit_required}}};
  Payload result;
  // The callback fills result through its reference capture; an error returns from here, so a
  // half-filled result never reaches the caller.
  MORVEX_TRY(read_payload_keys(payload, name, keys, [&](size_t key, const json::JsonContent* value) -> Status {
    switch (key) {
      case 0: return types::graph::graph_text_into(result.graph, value);
      case 1: return types::graph::graph_text_into(result.kind, value);
      case 2: return types::graph::graph_text_into(result.type_name, value);
      case 3: {
        // The other cases pass the pointer on, but this one dereferences it, which relies on
        // effect being marked required in the table.
        MORVEX_ASSIGN_OR_RETURN(result.effect, MutationEffect::deserialize(*value, source));
        return {};
      }
      default: return commit_into(result.commit, value, source);
    }
  }));
  return result;
}

}  // namespace graph_ontology_payload_readers

Result<GraphOntologyWriteResult, json::JsonReadError> read_struct_payload(
    const json::JsonContent& payload, json::ContentSource source, std::type_identity<GraphOntologyWriteResult>) {
  return graph_ontology_payload_readers::read_type_result<GraphOntologyWriteResult>(
      payload, source, "GraphOntologyWriteResult", true);
}

Result<GraphOntologyDeleteResult, json::JsonReadError> read_struct_payload(
    const json::JsonContent& payload, json::ContentSource source, std::type_identity<GraphOntologyDeleteResult>) {
  // With false, a payload holding just graph, kind, type_name and effect is accepted, and its
  // commit reads as none.
  return graph_ontology_payload_readers::read_type_result<GraphOntologyDeleteResult>(
      payload, source, "GraphOntologyDeleteResult", false);
}

Result<GraphOntologyFreezeResult, json::JsonReadError> read_struct_payload(
    const json::JsonContent& payload, json::ContentSource source, std::type_identity<GraphOntologyFreezeResult>) {
  // A freeze has counts where the type results have kind, type_name and effect, so it keeps its
  // own table and switch: index 1 is a u64 here, not a text.
  static constexpr std::array<json::FieldSpec, 4> kFreezeKeys{
      {{"graph", true}, {"object_types", true}, {"link_types", true}, {"commit", true}}};
  GraphOntologyFreezeResult result;
  MORVEX_TRY(read_payload_keys(payload, "GraphOntologyFreezeResult", kFreezeKeys,
                               [&](size_t key, const json::JsonContent* value)
                                   -> graph_ontology_payload_readers::Status {
                                 switch (key) {
                                   case 0: return types::graph::graph_text_into(result.graph, value);
                                   case 1: return types::graph::graph_u64_into(result.object_types, value);
                                   case 2: return types::graph::graph_u64_into(result.link_types, value);
                                   default:
                                     return graph_ontology_payload_readers::commit_into(result.commit, value, source);
                                 }
                               }));
  return result;
}

}  // namespace morvex::executor::output
