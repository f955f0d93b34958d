// One command as the executor receives it: its kind and its record. A command
// is read from JSON text by `Command::deserialize` (the envelope reader in
// command_reader.cc, the body readers in command_body_reader.cc).
//
// API:
//   Command::deserialize(text)       Command or CommandReadError (exact messages)
//   command.serialize(out)           appends the command's compact text (command_writer.cc)
//   command.kind() / name() / is_write()   name and is_write are table lookups
//   command.body()                   the kind's record (CommandBody)
//   Command::without_fields(kind)    a command of one of the ten kinds without fields
//
// The bodies that exist now are those of the ten kinds without fields, of the
// KV, space, branch, event and JSON-document commands and of the vector
// collection, point-write, batch, read and query commands, and of the graph
// lifecycle, node, edge, neighbour, binding and batch-write commands, and of the
// inference and hub commands; every family's
// records join CommandBody with that family.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "executor/command/command_kind.h"
#include "executor/command/command_read_error.h"
#include "executor/command/command_write_error.h"
#include "executor/types/json/json_commands.h"
#include "executor/types/kv_branch/kv_batch_commands.h"
#include "executor/command/branch_commands.h"
#include "executor/command/admin_commands.h"
#include "executor/command/space_commands.h"
#include "executor/command/hub_commands.h"
#include "executor/command/inference_commands.h"
#include "executor/types/kv_branch/kv_key_commands.h"
#include "executor/types/kv_branch/kv_listing_commands.h"
#include "executor/types/arrow/arrow_records.h"
#include "executor/types/event/event_append_commands.h"
#include "executor/types/event/event_range_commands.h"
#include "executor/types/event/event_read_commands.h"
#include "executor/types/graph_commands/graph_batch_write_command.h"
#include "executor/types/graph_commands/graph_bulk_commands.h"
#include "executor/types/graph_commands/graph_component_commands.h"
#include "executor/types/graph_commands/graph_edge_commands.h"
#include "executor/types/graph_commands/graph_lifecycle_commands.h"
#include "executor/types/graph_commands/graph_node_commands.h"
#include "executor/types/graph_commands/graph_ontology_commands.h"
#include "executor/types/graph_commands/graph_ontology_state_commands.h"
#include "executor/types/graph_commands/graph_path_commands.h"
#include "executor/types/graph_commands/graph_query_commands.h"
#include "executor/types/vector_commands/vector_batch_commands.h"
#include "executor/types/vector_commands/vector_collection_commands.h"
#include "executor/types/vector_commands/vector_query_commands.h"
#include "executor/types/vector_commands/vector_read_commands.h"
#include "executor/types/vector_commands/vector_write_commands.h"

namespace morvex::executor::command {

// The record of a kind that has no fields ("ping", "config_get", "ipc_status",
// "ipc_stop", "remote_get", "branch_list", "inference_models_list",
// "inference_models_local", "inference_cache_status", "inference_status").
struct NoFields {
  friend bool operator==(const NoFields&, const NoFields&) = default;
};

using CommandBody = std::variant<NoFields, Info, Health, Metrics, Describe, ConfigureGetKey,
                                 types::kv_branch::KvPut, types::kv_branch::KvGet, types::kv_branch::KvDelete,
                                 types::kv_branch::KvExists, types::kv_branch::KvHistory,
                                 types::kv_branch::KvList, types::kv_branch::KvScan, types::kv_branch::KvCount,
                                 types::kv_branch::KvSample, types::kv_branch::KvBatchPut,
                                 types::kv_branch::KvBatchGet, types::kv_branch::KvBatchDelete,
                                 types::kv_branch::KvBatchExists, SpaceList, SpaceCreate,
                                 SpaceExists, SpaceDelete, BranchGet, BranchCreate, BranchDelete, BranchDiff,
                                 BranchForkCurrent, BranchForkAtVersion, BranchForkAtTimestamp, BranchMerge,
                                 BranchPreview, types::event::EventAppend, types::event::EventBatchAppend, types::event::EventGet,
                                 types::event::EventExists, types::event::EventCount, types::event::EventListTypes,
                                 types::event::EventVerifyChain, types::event::EventRange,
                                 types::event::EventRangeByTime, types::event::EventList,
                                 types::json::JsonSet, types::json::JsonGet, types::json::JsonDelete,
                                 types::json::JsonHistory, types::json::JsonExists, types::json::JsonBatchExists,
                                 types::json::JsonBatchSet, types::json::JsonBatchGet, types::json::JsonBatchDelete,
                                 types::json::JsonList, types::json::JsonScan, types::json::JsonCount,
                                 types::json::JsonSample, types::json::JsonCreateIndex, types::json::JsonDropIndex,
                                 types::json::JsonListIndexes,
                                 // vector reads and queries
                                 types::vector_commands::VectorCount, types::vector_commands::VectorSample,
                                 types::vector_commands::VectorGet, types::vector_commands::VectorHistory,
                                 types::vector_commands::VectorExists, types::vector_commands::VectorListKeys,
                                 types::vector_commands::VectorScan, types::vector_commands::VectorQuery,
                                 types::vector_commands::VectorIndexQuery,
                                 // vector collection, point-write and batch commands
                                 types::vector_commands::VectorCreateCollection,
                                 types::vector_commands::VectorDeleteCollection,
                                 types::vector_commands::VectorListCollections,
                                 types::vector_commands::VectorCollectionStats,
                                 types::vector_commands::VectorSetEmbeddingModel,
                                 types::vector_commands::VectorUpsert, types::vector_commands::VectorUpdateMetadata,
                                 types::vector_commands::VectorUpdateEmbedding, types::vector_commands::VectorDelete,
                                 types::vector_commands::VectorDeleteByFilter, types::vector_commands::VectorDeleteAll,
                                 types::vector_commands::VectorBatchUpsert, types::vector_commands::VectorBatchGet,
                                 types::vector_commands::VectorBatchExists,
                                 types::vector_commands::VectorBatchDelete,
                                 // graph lifecycle, node, edge and neighbour commands
                                 types::graph_commands::GraphCreate, types::graph_commands::GraphDelete,
                                 types::graph_commands::GraphList, types::graph_commands::GraphGetMeta,
                                 types::graph_commands::GraphAddNode, types::graph_commands::GraphGetNode,
                                 types::graph_commands::GraphRemoveNode, types::graph_commands::GraphListNodes,
                                 types::graph_commands::GraphSample, types::graph_commands::GraphAddEdge,
                                 types::graph_commands::GraphGetEdge, types::graph_commands::GraphRemoveEdge,
                                 types::graph_commands::GraphNeighbors,
                                 types::graph_commands::GraphBindingsForEntity,
                                 types::graph_commands::GraphBatchWrite,
                                 // graph ontology commands
                                 types::graph_commands::GraphDefineObjectType,
                                 types::graph_commands::GraphDefineLinkType,
                                 types::graph_commands::GraphDeleteObjectType,
                                 types::graph_commands::GraphDeleteLinkType,
                                 types::graph_commands::GraphFreezeOntology, types::graph_commands::GraphGetOntology,
                                 types::graph_commands::GraphOntologySummary,
                                 types::graph_commands::GraphNodesByType,
                                 // graph analytics, bulk-insert and delete-policy commands
                                 types::graph_commands::GraphWcc, types::graph_commands::GraphLcc,
                                 types::graph_commands::GraphCdlp, types::graph_commands::GraphSssp,
                                 types::graph_commands::GraphPagerank, types::graph_commands::GraphBfs,
                                 types::graph_commands::GraphBulkInsert,
                                 types::graph_commands::GraphApplyDeletePolicy,
                                 // file import and export
                                 types::arrow::ArrowImport, types::arrow::ArrowExport,
                                 // inference model and generation commands
                                 InferenceModelsPull, InferenceModelCapability, InferenceGenerate,
                                 InferenceTokenize, InferenceDetokenize, InferenceEmbed, InferenceRank,
                                 InferenceUnload,
                                 // hub browse and clone commands
                                 HubClone, HubInfo, HubListDatasets, HubGetDataset, HubListRefs, HubListYanked>;

bool has_no_fields(CommandKind kind);

class Command {
 public:
  static Result<Command, CommandReadError> deserialize(std::string_view text);
  // Appends the command's text to `out`; on failure `out` is left as it was.
  Result<void, CommandWriteError> serialize(std::string& out) const;
  // Only for kinds where has_no_fields(kind) holds.
  static Command without_fields(CommandKind kind);

  Command(CommandKind kind, CommandBody body);
  // Out of line: inline, each of them would instantiate the body variant's
  // copy, move, destruction or comparison over every command's record in
  // each translation unit that passes a Command.
  Command(const Command& other);
  Command(Command&& other) noexcept;
  Command& operator=(const Command& other);
  Command& operator=(Command&& other) noexcept;
  ~Command();

  CommandKind kind() const { return kind_; }
  std::string_view name() const { return command_name(kind_); }
  bool is_write() const { return command_is_write(kind_); }
  const CommandBody& body() const { return body_; }
  // Moves the record out for the handler (the dispatcher consumes the command).
  CommandBody take_body() &&;

  friend bool operator==(const Command& left, const Command& right);

 private:
  CommandKind kind_;
  CommandBody body_;
};

}  // namespace morvex::executor::command
