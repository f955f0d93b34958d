// Replaying one work item into a branch through the ordinary data-model
// services, so imported rows are made by the same code paths, checks and row
// formats as a client's writes. Every commit an item makes is stamped with
// the item's commit timestamp through the database's one-shot replay slot.
//
// Errors of replay's own carry `engine_codes::kCorruptionArtifactPayload`; every
// other refusal comes unchanged from the constructor or service that raised
// it. An item with one commit leaves nothing of itself when it fails; a graph
// item whose ontology fails keeps the graph and the types defined before.
// Runs on the importer's thread; the database must have no other writer.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/api/database.h"
#include "engine/artifact/work_item.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_property_def.h"
#include "engine/data/kv/product_space.h"

namespace morvex::engine::artifact {

diagnostics::EngineResult<void> replay_item(api::Database& database, const branch::BranchName& branch,
                                            WorkItem item);

// The ontology the export writes for a graph: object types, then link types,
// then the freeze when "status" is "Frozen"; one commit each.
diagnostics::EngineResult<void> replay_ontology(api::Database& database, const branch::BranchName& branch,
                                                const data::kv::ProductSpace& space,
                                                const data::graph::GraphName& graph, uint64_t commit_timestamp,
                                                std::span<const uint8_t> ontology);

// The "properties" object of a type entry as (name, definition) in ascending
// byte order of the names; anything but a non-empty object gives none.
diagnostics::EngineResult<std::vector<std::pair<std::string, data::graph::GraphPropertyDef>>> parse_property_defs(
    const nlohmann::json& value);

// "artifact payload section is malformed: payload JSON decode failed: <reader's message>".
diagnostics::EngineError payload_error(std::string_view reader_message);

// A record's JSON body as a value tree; a body that does not parse gives payload_error.
diagnostics::EngineResult<nlohmann::json> parse_payload_json(std::span<const uint8_t> body);

}  // namespace morvex::engine::artifact
