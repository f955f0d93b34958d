// Readers of the struct-shaped payloads of the space results, as the IPC
// client reads them back from the owner: "space_list" (a page of names with
// a text cursor), "space_create_result" and "space_delete_result" (whose
// `commit` is optional: missing or null is no receipt). Names are taken as
// plain text; nothing beyond types and the page rule is checked.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P the page of names; the create and delete results are
//   read from their descriptions (described_payloads.h)
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/described_payloads.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<SpaceList, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                 core::json::ContentSource source,
                                                                 std::type_identity<SpaceList>);

}  // namespace morvex::executor::output
