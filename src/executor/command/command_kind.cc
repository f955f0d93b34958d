/*
 * Turns a command kind into its tag, write flag or record name, and a tag back into its kind. The
 * forward lookups index two constant tables by the enumerator's numeric value, so both tables must
 * match the enumeration position by position. The reverse lookup needs the tags in text order, so
 * the first search derives a sorted copy from the tag table and later searches share it. Nothing
 * changes after that, so the functions can be called in any order.
 */
#include "executor/command/command_kind.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace morvex::executor::command {

namespace {

// Entry i is the tag of the kind with value i, so a new kind takes the same position here as in
// the enumeration. The array's size is fixed by the count: one tag too many does not compile, but
// one too few does, leaving a default-constructed view in the last slot and the tags after the gap
// one place off.
constexpr std::array<std::string_view, kCommandKindCount> kCommandKindTags = {
    "ping",
    "info",
    "health",
    "metrics",
    "describe",
    "config_get",
    "ipc_status",
    "ipc_stop",
    "remote_get",
    "hub_clone",
    "hub_info",
    "hub_list_datasets",
    "hub_get_dataset",
    "hub_list_refs",
    "hub_list_yanked",
    "configure_get_key",
    "space_list",
    "space_create",
    "space_exists",
    "space_delete",
    "branch_list",
    "branch_get",
    "branch_diff",
    "branch_create",
    "branch_fork_current",
    "branch_fork_at_version",
    "branch_fork_at_timestamp",
    "branch_delete",
    "branch_merge",
    "branch_preview",
    "kv_put",
    "kv_get",
    "kv_delete",
    "kv_list",
    "kv_scan",
    "kv_batch_put",
    "kv_batch_get",
    "kv_batch_delete",
    "kv_batch_exists",
    "kv_exists",
    "kv_history",
    "kv_count",
    "kv_sample",
    "json_set",
    "json_get",
    "json_delete",
    "json_history",
    "json_exists",
    "json_batch_exists",
    "json_batch_set",
    "json_batch_get",
    "json_batch_delete",
    "json_list",
    "json_scan",
    "json_count",
    "json_sample",
    "json_create_index",
    "json_drop_index",
    "json_list_indexes",
    "vector_create_collection",
    "vector_delete_collection",
    "vector_list_collections",
    "vector_collection_stats",
    "vector_set_embedding_model",
    "vector_count",
    "vector_sample",
    "vector_upsert",
    "vector_get",
    "vector_history",
    "vector_exists",
    "vector_batch_exists",
    "vector_list_keys",
    "vector_scan",
    "vector_update_metadata",
    "vector_update_embedding",
    "vector_delete",
    "vector_delete_by_filter",
    "vector_delete_all",
    "vector_query",
    "vector_index_query",
    "vector_batch_upsert",
    "vector_batch_get",
    "vector_batch_delete",
    "event_batch_append",
    "event_append",
    "event_get",
    "event_exists",
    "event_count",
    "event_range",
    "event_range_by_time",
    "event_list_types",
    "event_list",
    "event_verify_chain",
    "graph_create",
    "graph_delete",
    "graph_list",
    "graph_get_meta",
    "graph_add_node",
    "graph_get_node",
    "graph_remove_node",
    "graph_list_nodes",
    "graph_sample",
    "graph_add_edge",
    "graph_get_edge",
    "graph_remove_edge",
    "graph_neighbors",
    "graph_bindings_for_entity",
    "graph_batch_write",
    "graph_define_object_type",
    "graph_define_link_type",
    "graph_delete_object_type",
    "graph_delete_link_type",
    "graph_freeze_ontology",
    "graph_get_ontology",
    "graph_ontology_summary",
    "graph_nodes_by_type",
    "graph_wcc",
    "graph_lcc",
    "graph_sssp",
    "graph_pagerank",
    "graph_cdlp",
    "graph_bfs",
    "graph_bulk_insert",
    "graph_apply_delete_policy",
    "arrow_import",
    "arrow_export",
    "inference_models_list",
    "inference_models_local",
    "inference_models_pull",
    "inference_model_capability",
    "inference_generate",
    "inference_tokenize",
    "inference_detokenize",
    "inference_embed",
    "inference_rank",
    "inference_unload",
    "inference_cache_status",
    "inference_status",
};

// Indexed by kind like the tag table. The names beside the flags are comments that the compiler
// does not compare with anything, so a flag must be added at the kind's exact position. If one
// entry before `kv_put` (value 30) were dropped, slot 30 would hold the `false` of `kv_get`, a
// write would be reported as a read, and the file would still compile, because the last slot is
// filled with `false`.
constexpr std::array<bool, kCommandKindCount> kWrites = {
    false,  // ping
    false,  // info
    false,  // health
    false,  // metrics
    false,  // describe
    false,  // config_get
    false,  // ipc_status
    true,  // ipc_stop
    false,  // remote_get
    true,  // hub_clone
    false,  // hub_info
    false,  // hub_list_datasets
    false,  // hub_get_dataset
    false,  // hub_list_refs
    false,  // hub_list_yanked
    false,  // configure_get_key
    false,  // space_list
    true,  // space_create
    false,  // space_exists
    true,  // space_delete
    false,  // branch_list
    false,  // branch_get
    false,  // branch_diff
    true,  // branch_create
    true,  // branch_fork_current
    true,  // branch_fork_at_version
    true,  // branch_fork_at_timestamp
    true,  // branch_delete
    true,  // branch_merge
    false,  // branch_preview
    true,  // kv_put
    false,  // kv_get
    true,  // kv_delete
    false,  // kv_list
    false,  // kv_scan
    true,  // kv_batch_put
    false,  // kv_batch_get
    true,  // kv_batch_delete
    false,  // kv_batch_exists
    false,  // kv_exists
    false,  // kv_history
    false,  // kv_count
    false,  // kv_sample
    true,  // json_set
    false,  // json_get
    true,  // json_delete
    false,  // json_history
    false,  // json_exists
    false,  // json_batch_exists
    true,  // json_batch_set
    false,  // json_batch_get
    true,  // json_batch_delete
    false,  // json_list
    false,  // json_scan
    false,  // json_count
    false,  // json_sample
    true,  // json_create_index
    true,  // json_drop_index
    false,  // json_list_indexes
    true,  // vector_create_collection
    true,  // vector_delete_collection
    false,  // vector_list_collections
    false,  // vector_collection_stats
    true,  // vector_set_embedding_model
    false,  // vector_count
    false,  // vector_sample
    true,  // vector_upsert
    false,  // vector_get
    false,  // vector_history
    false,  // vector_exists
    false,  // vector_batch_exists
    false,  // vector_list_keys
    false,  // vector_scan
    true,  // vector_update_metadata
    true,  // vector_update_embedding
    true,  // vector_delete
    true,  // vector_delete_by_filter
    true,  // vector_delete_all
    false,  // vector_query
    false,  // vector_index_query
    true,  // vector_batch_upsert
    false,  // vector_batch_get
    true,  // vector_batch_delete
    true,  // event_batch_append
    true,  // event_append
    false,  // event_get
    false,  // event_exists
    false,  // event_count
    false,  // event_range
    false,  // event_range_by_time
    false,  // event_list_types
    false,  // event_list
    false,  // event_verify_chain
    true,  // graph_create
    true,  // graph_delete
    false,  // graph_list
    false,  // graph_get_meta
    true,  // graph_add_node
    false,  // graph_get_node
    true,  // graph_remove_node
    false,  // graph_list_nodes
    false,  // graph_sample
    true,  // graph_add_edge
    false,  // graph_get_edge
    true,  // graph_remove_edge
    false,  // graph_neighbors
    false,  // graph_bindings_for_entity
    true,  // graph_batch_write
    true,  // graph_define_object_type
    true,  // graph_define_link_type
    true,  // graph_delete_object_type
    true,  // graph_delete_link_type
    true,  // graph_freeze_ontology
    false,  // graph_get_ontology
    false,  // graph_ontology_summary
    false,  // graph_nodes_by_type
    false,  // graph_wcc
    false,  // graph_lcc
    false,  // graph_sssp
    false,  // graph_pagerank
    false,  // graph_cdlp
    false,  // graph_bfs
    true,  // graph_bulk_insert
    true,  // graph_apply_delete_policy
    true,  // arrow_import
    false,  // arrow_export
    false,  // inference_models_list
    false,  // inference_models_local
    false,  // inference_models_pull
    false,  // inference_model_capability
    false,  // inference_generate
    false,  // inference_tokenize
    false,  // inference_detokenize
    false,  // inference_embed
    false,  // inference_rank
    false,  // inference_unload
    false,  // inference_cache_status
    false,  // inference_status
};

// Tags sorted by text with their kind, for a binary search on every command read.
struct TagIndex {
  // The kind has to travel with its tag, because sorting loses the position that gave the kind its
  // value.
  std::array<std::pair<std::string_view, CommandKind>, kCommandKindCount> sorted;
  TagIndex() {
    // The cast relies on enumerators numbered from 0 without gaps, and on the highest index, 137,
    // fitting the enumeration's `uint8_t`.
    for (size_t i = 0; i < kCommandKindCount; ++i) sorted[i] = {kCommandKindTags[i], static_cast<CommandKind>(i)};
    // Pairs compare by tag first and by kind on equal tags, so distinct tags end up in plain byte
    // order. The first entry becomes `arrow_export` with kind 125, although `ping` is kind 0.
    std::sort(sorted.begin(), sorted.end());
  }
};

const TagIndex& tag_index() {
  // Built on the first call, and the language makes concurrent first calls wait for that one
  // construction. Later calls read the finished index without changing it, so they need no lock.
  static const TagIndex index;
  return index;
}

}  // namespace

// The span refers to the static table itself, so it stays valid for the whole run and a tag's
// position in it is its kind's value.
std::span<const std::string_view> command_tags() { return kCommandKindTags; }

// The index is not checked: `kind` must be a declared enumerator, since a `uint8_t` can also hold
// 138 to 255, which lie past the table.
std::string_view command_name(CommandKind kind) { return kCommandKindTags[static_cast<size_t>(kind)]; }

// Has the same precondition on `kind` as the name lookup.
bool command_is_write(CommandKind kind) { return kWrites[static_cast<size_t>(kind)]; }

// Derives the name from the tag on each call, so there is no third table to keep in step.
// `graph_wcc` becomes `GraphWcc`, not `GraphWCC`, as just the first letter of a word is raised.
std::string command_record_name(CommandKind kind) {
  std::string name;
  bool start = true;
  for (char ch : command_name(kind)) {
    if (ch == '_') {
      start = true;
      continue;
    }
    // The cast to `unsigned char` matters because `std::toupper` is undefined for negative values
    // other than EOF, and plain `char` may be signed.
    name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    start = false;
  }
  return name;
}

std::optional<CommandKind> find_command_kind(std::string_view tag) {
  const auto& sorted = tag_index().sorted;
  // Finds the first entry not less than the tag, in about eight comparisons for 138 entries. The
  // comparison must order text as the sort did, or the search could miss a tag that exists.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), tag,
                             [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
  // A lower bound is not yet a match: `kv_puts` lands on `kv_sample`, the next tag in order, and a
  // tag after the last one lands on the end. The end test must come first, because the end
  // iterator may not be dereferenced.
  if (it == sorted.end() || it->first != tag) return std::nullopt;
  return it->second;
}

}  // namespace morvex::executor::command
