// Readers of the ontology write payloads, as the IPC client reads them back
// from the owner: "graph_ontology_write_result" (receipt required),
// "graph_ontology_delete_result" (receipt optional: a delete of an absent
// type commits nothing) and "graph_ontology_freeze_result" (the two type
// counts, receipt required). `kind` is kept as the owner sent it.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P one of the three payloads
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<GraphOntologyWriteResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<GraphOntologyWriteResult>);
Result<GraphOntologyDeleteResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<GraphOntologyDeleteResult>);
Result<GraphOntologyFreezeResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<GraphOntologyFreezeResult>);

}  // namespace morvex::executor::output
