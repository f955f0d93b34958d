/*
 * Looks up the fixed English text that belongs to a command tag: a one-line purpose, or the longer
 * notes that a few commands have. Both lookups work on constant tables of tag and text pairs, walk
 * them from the front and return a view of the matching text. They go by the tag's text and not by
 * the command kind, so neither depends on the enumeration's values. The two tables are
 * independent: a tag can have a purpose without having notes, and then just the first lookup gives
 * a text.
 */
#include "executor/command/command_purpose.h"

#include <utility>

namespace morvex::executor::command {

namespace {

// The length is deduced from the list and not tied to the number of command kinds, so a command
// added without a line here still compiles, and its lookup then gives no value. The entries stand
// in the order of the enumeration, which helps when comparing the two by eye, but the lookup does
// not need that order. What does matter is the spelling of the tag, which must equal the one in
// the tag table byte for byte. The texts are returned exactly as written, so a change of wording
// here is a change of what callers show.
constexpr std::pair<std::string_view, std::string_view> kPurposes[] = {
    {"ping", "Checks that the database answers."},
    {"info", "Reports the database's version, target, default branch, branch and space counts and memory budget."},
    {"health", "Reports whether the database and its subsystems are healthy."},
    {"metrics", "Reports the database's counters and gauges."},
    {"describe", "Describes what a branch and space hold: its primitives, counts and schemas."},
    {"config_get", "Reads the database's effective configuration."},
    {"ipc_status", "Reports whether this process hosts the IPC socket and who is connected."},
    {"ipc_stop", "Stops the IPC host of this process."},
    {"remote_get", "Reads the record of the hub dataset this database was cloned from."},
    {"hub_clone", "Clones a dataset from a hub into a new database."},
    {"hub_info", "Reads what a hub serves."},
    {"hub_list_datasets", "Lists the datasets a hub publishes."},
    {"hub_get_dataset", "Reads one dataset's record from a hub."},
    {"hub_list_refs", "Lists a hub dataset's branches and tags."},
    {"hub_list_yanked", "Lists the versions a hub dataset has withdrawn."},
    {"configure_get_key", "Reads one key of the user's configuration."},
    {"space_list", "Lists the spaces of a branch."},
    {"space_create", "Creates a space on a branch."},
    {"space_exists", "Tells whether a space exists on a branch."},
    {"space_delete", "Deletes a space and everything in it."},
    {"branch_list", "Lists the branches."},
    {"branch_get", "Reads one branch's record."},
    {"branch_diff", "Compares two branches entry by entry."},
    {"branch_create", "Creates an empty branch."},
    {"branch_fork_current", "Forks a branch from the latest state of another."},
    {"branch_fork_at_version", "Forks a branch from another as of a commit version."},
    {"branch_fork_at_timestamp", "Forks a branch from another as of a wall-clock instant."},
    {"branch_delete", "Deletes a branch."},
    {"branch_merge", "Merges one branch into another."},
    {"branch_preview", "Shows what a merge would do without doing it."},
    {"kv_put", "Stores a value under a key, in a commit of its own."},
    {"kv_get", "Reads a key's value, now or as of a version or instant."},
    {"kv_delete", "Deletes a key, in a commit of its own."},
    {"kv_list", "Lists keys, optionally under a prefix, a page at a time."},
    {"kv_scan", "Reads keys with their values, a page at a time."},
    {"kv_batch_put", "Stores many keys in one commit."},
    {"kv_batch_get", "Reads many keys at once."},
    {"kv_batch_delete", "Deletes many keys in one commit."},
    {"kv_batch_exists", "Tells for many keys whether each has a value."},
    {"kv_exists", "Tells whether a key has a value now."},
    {"kv_history", "Lists the stored versions of a key."},
    {"kv_count", "Counts keys, optionally under a prefix."},
    {"kv_sample", "Reads a few keys with their values."},
    {"json_set", "Writes a JSON document, or the value at a path inside it."},
    {"json_get", "Reads a JSON document or the value at a path, now or as of a version or instant."},
    {"json_delete", "Deletes a JSON document, or the value at a path inside it."},
    {"json_history", "Lists the stored versions of a JSON document."},
    {"json_exists", "Tells whether a JSON document exists now."},
    {"json_batch_exists", "Tells for many documents whether each exists."},
    {"json_batch_set", "Writes many JSON documents in one commit."},
    {"json_batch_get", "Reads many JSON documents at once."},
    {"json_batch_delete", "Deletes many JSON documents in one commit."},
    {"json_list", "Lists document keys, optionally under a prefix or matching a filter, a page at a time."},
    {"json_scan", "Reads documents with their keys, a page at a time."},
    {"json_count", "Counts documents, optionally under a prefix."},
    {"json_sample", "Reads a few documents."},
    {"json_create_index", "Creates a secondary index over a field of the space's documents."},
    {"json_drop_index", "Drops a secondary index."},
    {"json_list_indexes", "Lists the space's secondary indexes."},
    {"vector_create_collection", "Creates a vector collection of a fixed dimension and metric."},
    {"vector_delete_collection", "Deletes a vector collection and its vectors."},
    {"vector_list_collections", "Lists the vector collections of a space."},
    {"vector_collection_stats", "Reports a collection's size, dimension, metric and index state."},
    {"vector_set_embedding_model", "Names the model a collection embeds text with."},
    {"vector_count", "Counts the vectors of a collection."},
    {"vector_sample", "Reads a few vectors of a collection."},
    {"vector_upsert", "Stores a vector with its metadata under a key."},
    {"vector_get", "Reads one vector with its metadata, now or as of a version."},
    {"vector_history", "Lists the stored versions of one vector."},
    {"vector_exists", "Tells whether a vector key exists."},
    {"vector_batch_exists", "Tells for many vector keys whether each exists."},
    {"vector_list_keys", "Lists the keys of a collection, a page at a time."},
    {"vector_scan", "Reads the vectors of a collection, a page at a time."},
    {"vector_update_metadata", "Replaces or merges the metadata of a stored vector."},
    {"vector_update_embedding", "Replaces the embedding of a stored vector."},
    {"vector_delete", "Deletes one vector."},
    {"vector_delete_by_filter", "Deletes the vectors whose metadata matches a filter."},
    {"vector_delete_all", "Deletes every vector of a collection."},
    {"vector_query", "Finds the nearest vectors to a query vector or text, by exact search."},
    {"vector_index_query", "Finds the nearest vectors through the collection's approximate index."},
    {"vector_batch_upsert", "Stores many vectors in one commit."},
    {"vector_batch_get", "Reads many vectors at once."},
    {"vector_batch_delete", "Deletes many vectors in one commit."},
    {"event_batch_append", "Appends many events to the space's hash-chained log in one commit."},
    {"event_append", "Appends one event to the space's hash-chained log."},
    {"event_get", "Reads one event by its sequence number."},
    {"event_exists", "Tells whether an event with a sequence number exists."},
    {"event_count", "Counts the events of the log, optionally of one type."},
    {"event_range", "Reads events by sequence number range, forward or backward."},
    {"event_range_by_time", "Reads events by time range."},
    {"event_list_types", "Lists the event types the log holds."},
    {"event_list", "Lists events, optionally of one type, a page at a time."},
    {"event_verify_chain", "Checks the hash chain of the event log."},
    {"graph_create", "Creates a property graph."},
    {"graph_delete", "Deletes a graph with its nodes and edges."},
    {"graph_list", "Lists the graphs of a space."},
    {"graph_get_meta", "Reads a graph's record."},
    {"graph_add_node", "Adds or replaces a node with its properties."},
    {"graph_get_node", "Reads one node."},
    {"graph_remove_node", "Removes a node and its edges."},
    {"graph_list_nodes", "Lists a graph's node ids, a page at a time."},
    {"graph_sample", "Reads a few nodes of a graph."},
    {"graph_add_edge", "Adds or replaces an edge between two nodes."},
    {"graph_get_edge", "Reads one edge."},
    {"graph_remove_edge", "Removes one edge."},
    {"graph_neighbors", "Lists a node's neighbours along outgoing, incoming or all edges."},
    {"graph_bindings_for_entity", "Lists the graph nodes bound to a stored entity (a key, document or event)."},
    {"graph_batch_write", "Applies many node and edge writes in one commit."},
    {"graph_define_object_type", "Defines a node type of the graph's ontology."},
    {"graph_define_link_type", "Defines an edge type of the graph's ontology."},
    {"graph_delete_object_type", "Deletes a node type from the ontology."},
    {"graph_delete_link_type", "Deletes an edge type from the ontology."},
    {"graph_freeze_ontology", "Freezes the ontology so that writes are checked against it."},
    {"graph_get_ontology", "Reads the graph's ontology."},
    {"graph_ontology_summary", "Summarises the ontology's types with their node and edge counts."},
    {"graph_nodes_by_type", "Lists the nodes of one object type."},
    {"graph_wcc", "Finds the weakly connected components."},
    {"graph_lcc", "Computes each node's local clustering coefficient."},
    {"graph_sssp", "Computes shortest path distances from one node."},
    {"graph_pagerank", "Computes each node's PageRank."},
    {"graph_cdlp", "Finds communities by label propagation."},
    {"graph_bfs", "Walks the graph breadth first from one node."},
    {"graph_bulk_insert", "Inserts many nodes and edges in one commit."},
    {"graph_apply_delete_policy", "Removes the nodes and edges a deleted entity's bindings ask to remove."},
    {"arrow_import", "Imports rows from a Parquet, CSV or JSON-lines file into KV, documents or vectors."},
    {"arrow_export", "Exports KV entries, documents, events, vectors or graph nodes to a file."},
    {"inference_models_list", "Lists the models this build knows."},
    {"inference_models_local", "Lists the models present on this machine."},
    {"inference_models_pull", "Downloads a model."},
    {"inference_model_capability", "Tells what a model can do (generate, embed, rank) and its limits."},
    {"inference_generate", "Generates text with a model."},
    {"inference_tokenize", "Turns text into a model's token ids."},
    {"inference_detokenize", "Turns a model's token ids back into text."},
    {"inference_embed", "Embeds texts as vectors with a model."},
    {"inference_rank", "Ranks documents against a query with a model."},
    {"inference_unload", "Unloads a model from memory."},
    {"inference_cache_status", "Reports the loaded models and their memory."},
    {"inference_status", "Reports the inference runtime's state."},
};

// Paragraphs apart by a blank line.
constexpr std::pair<std::string_view, std::string_view> kNotes[] = {
    {"arrow_import",
     "The whole file is read into memory before anything is written. Only a regular file is read: a "
     "FIFO, a device, a socket or a directory is refused by its kind "
     "(`unavailable.executor.arrow_io`, \"failed to open file '{path}': not a regular file (a "
     "FIFO)\"), and a read that fails is an error with the operating system's reason, never an empty "
     "import. A damaged file is refused before any row is written, and the message says what is wrong "
     "and where: cut short, bytes missing before the footer, a damaged page header or page with its "
     "column, row group and byte, or a compression codec this reader does not read (BROTLI, LZ4, "
     "LZ4_RAW, LZO) by its name."
     "\n\nCommits: a `kv`, `json` or `vector` import issues one batch command per record batch of "
     "1,024 rows, each its own commit, so the import is not atomic. When batch N fails (a cell that "
     "cannot be converted, a key twice in one batch, a refused write), batches 1 to N-1 stay "
     "committed and the answer is the error alone, without counts: mend the file and import it again "
     "(the same keys are written again) or into a fresh space. An `event` import is one "
     "`event_batch_append` of the whole file and a `graph` import one `graph_batch_write` of its node "
     "and edge files: each is one commit, refused whole above the bound of 4,096 row mutations, which "
     "allows at most 2,047 events into a space that already holds events, and at most 4,095 plain "
     "nodes (a new node is one row and the graph's metadata one more; edges and properties take rows "
     "of their own). Split a larger file and import the parts one after another."
     "\n\nColumns: without `key_column`, the key is the first of the columns `key`, `_id` and `id`; "
     "the key column is not part of the stored value or document. For `json`, the document is the "
     "first of `document`, `value`, `doc` and `body` (or `value_column`); without one, every other "
     "column except `version`, `timestamp`, `key_encoding` and `value_encoding` becomes a member of "
     "the document. CSV columns are typed from their cells: a column whose cells all read as integers "
     "is Int64, so a numeric-looking key loses its leading zeros (`007` becomes the key `7`) unless "
     "its column has one of the names always read as text from CSV (`key`, `value`, `key_encoding`, "
     "`value_encoding`, `document`, `metadata`, `payload`, `event_type`, `hash`, `previous_hash`, "
     "`graph`, `node_id`, `properties`, `binding`, `src`, `dst`, `edge_type`); `id` is not one of "
     "them. JSON lines and Parquet keep a text column's text. A vector import needs an embedding "
     "column that is a list of floats (Float32 or Float64): CSV cannot hold one, and a JSON-lines "
     "embedding of integers such as `[1, 2]` is a list of Int64 and refused; write `[1.0, 2.0]`."
     "\n\nCells: dates, times, timestamps, durations and intervals are stored as their text in "
     "DuckDB's form (`2024-02-29`, `23:59:59.999999`, `2024-02-29 23:59:59.5`, `+00` after a time or "
     "timestamp adjusted to UTC, `25:00:00.5` for a duration, `1 year 2 months 1 day 25:00:00.5` for "
     "an interval), in documents and KV values alike. A text cell that is not UTF-8 goes into KV as "
     "its bytes and is refused (`invalid_argument.executor.arrow_encoding`) where it would become "
     "part of a JSON document or of vector metadata."},
    {"arrow_export",
     "A Float32 value (a vector's component) goes into JSON lines as the shortest text that reads back "
     "as the same float32, except the largest float32 and its negative: their shortest text, "
     "3.4028235e+38, read as a 64-bit number (as most readers read it) lies above the float32 range, "
     "so they are written 3.4028234e+38, which rounds to them and stays within it. Every finite float32 "
     "re-imports unchanged."},
};

}  // namespace

// Gives the purpose line for a tag, or `nullopt` when no entry has it. The result is a view of a
// string literal, which lives as long as the program, so a caller may keep it without copying and
// without keeping `tag` alive. The function allocates nothing and changes no state, so concurrent
// calls need no lock. It does not consult the tag table: an unknown tag and a known tag without a
// line give the same answer, and a caller that must tell them apart has to ask `find_command_kind`
// as well.
std::optional<std::string_view> command_purpose(std::string_view tag) {
  // A linear scan, unlike the binary search used to find a kind, so the cost depends on the
  // entry's position: `ping` is found at the first comparison, `inference_status` at the 138th,
  // and an unknown tag also takes all 138. Asking for every tag once makes 138 * 139 / 2 = 9,591
  // comparisons in total. The binding is a reference, so the pairs are not copied while walking.
  for (const auto& [name, purpose] : kPurposes) {
    // The whole tag must match, in length and in case: `KV_PUT`, `kv` and `kv_put` with a trailing
    // space all miss. The scan stops at the first match, so if a tag were listed twice, the later
    // line would never be returned and no error would show it.
    if (name == tag) return purpose;
  }
  // No entry matched. An absent value, and not some placeholder text, lets a caller notice a tag
  // that has no line. The caller must test the result before reading it, since dereferencing an
  // optional without a value is undefined.
  return std::nullopt;
}

// Gives the longer notes for a tag. The table has entries for `arrow_import` and `arrow_export`,
// so other tags get `nullopt`, which here is the normal case and not a sign of a forgotten text.
// One result may hold several paragraphs, divided by two newlines inside the text: the import
// notes have four, the export notes one. A caller that prints them on one line or in a table cell
// has to deal with those breaks itself. As with the purpose line, the view refers to static text
// and needs no copy.
std::optional<std::string_view> command_notes(std::string_view tag) {
  // Each note is written as many adjacent literals that the compiler joins into one without adding
  // anything between them. That is why the pieces end in a space: without it, the last word of a
  // piece would run into the first word of the next. A piece followed by a paragraph break needs
  // none, as the break starts the next literal. A new tag's notes need just another pair in the
  // table, with no change to this loop.
  for (const auto& [name, notes] : kNotes) {
    // The text carries limits and numbers of its own that nothing here checks, so it must be
    // edited by hand when the behaviour it describes changes. By its rule of 1,024 rows per batch,
    // a key-value import of 2,500 rows makes batches of 1,024, 1,024 and 452, and a failure in the
    // third leaves 2,048 rows committed. Its float32 case also holds: near the maximum,
    // neighbouring values lie about 2.03e31 apart, and 3.4028234e+38 is about 0.66e31 below the
    // maximum, less than half that gap, so it rounds back to it.
    if (name == tag) return notes;
  }
  // Reached for a command that has a purpose line but no notes as well as for an unknown tag, so
  // an absent value here says nothing about whether the command exists.
  return std::nullopt;
}

}  // namespace morvex::executor::command
