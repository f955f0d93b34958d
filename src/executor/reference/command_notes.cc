/*
 * Keeps the prose of the command reference in constant tables and answers lookups in them by
 * command tag, by tag and field, or by record name. PageWriter asks for a text while it writes a
 * command's entry, its field list, a record or the tool table, and prints nothing extra when the
 * answer is empty. The noted_ functions run the other way: they give back the keys of the tables,
 * so that reference_gaps can report a key that matches no command, field or record. The tables are
 * constant and nothing here changes state, so the functions can be called in any order. The views
 * handed out point into string literals and stay valid for the whole run.
 */
#include "executor/reference/command_notes.h"

#include <algorithm>

namespace morvex::executor::reference {

namespace {

// Pairs a command tag with its text. Many of the figures follow from one bound of 4,096 row
// mutations per commit and must change together with it: space_delete allows 4,094 rows because
// two catalog rows join them, json_batch_set allows 2,048 documents with one index because each
// takes two rows, and json_create_index stops short of 4,096 documents because the definition
// takes one row beside the entries. The example in graph_bulk_insert rests on its chunk size
// instead: 20,000 nodes in chunks of 512 fill 39 commits (19,968 nodes) and leave 32 for a 40th.
constexpr std::pair<std::string_view, std::string_view> kCommandNotes[] = {
    {"describe",
     "`primitives` counts what the branch and space hold: KV entries, documents and events, with each vector "
     "collection and graph; `capabilities` says which command families this build has."},
    {"configure_get_key",
     "The keys are the database's own: `default_branch`, `created`, `durable` and `target` (ASCII case and "
     "surrounding white space ignored); any other key, `hub.url` included, answers `null`. No command reads or "
     "writes the configuration files of [Environment and configuration files]"
     "(#environment-and-configuration-files)."},
    {"ipc_status",
     "Asked of a durable database whose owner hosts (`ipc=\"host\"`, the default of `Handle.open_durable`), "
     "`hosting` is true and `socket_path`, `owner_pid` and the connected `clients` are given; a client's answer "
     "comes from the owner (`is_owner` false). An in-memory database never hosts."},
    {"hub_clone",
     "The hub is the command's `hub_url`, else the first of `MORVEX_HUB_URL`, the project and the global "
     "configuration file; the built-in default names no running hub, so cloning needs a hub of your own (see "
     "[Environment and configuration files](#environment-and-configuration-files)); without one it fails with "
     "`unavailable.executor.hub_transport` (\"Could not resolve host\"). `dest` is where the new durable database "
     "is made, holding the dataset's branches; a relative one is taken in the working directory of the process that "
     "runs the command, which for a client of another process's database is the owner's. The command's own "
     "database is not touched; [remote_get](#remote_get) on the clone tells where it came from. From Python, "
     "`_morvexdb.hub_clone` runs the same clone "
     "with a progress callable. Every hub answer but an object body (the hub's info, listings, cards, refs, the "
     "yanked list, manifests, and the problem document of a refused request) is read up to 64 MiB "
     "(67108864 bytes): a larger one, announced by its Content-Length or counted as it arrives, fails the command "
     "with `unavailable.executor.hub_transport` (\"protocol violation: answer to `<path>` is larger than 67108864 "
     "bytes, the bound on a hub answer read whole\"); an object body is read up to the size its manifest "
     "declares, and a longer one fails the clone the same way (\"... object body is longer than its declared "
     "<n> bytes\")."},
    {"hub_info", "The hub is chosen as for [hub_clone](#hub_clone)."},
    {"hub_list_datasets", "The hub is chosen as for [hub_clone](#hub_clone)."},
    {"hub_get_dataset", "The hub is chosen as for [hub_clone](#hub_clone)."},
    {"hub_list_refs", "The hub is chosen as for [hub_clone](#hub_clone)."},
    {"hub_list_yanked", "The hub is chosen as for [hub_clone](#hub_clone)."},
    {"space_delete",
     "Deleting a space that holds rows needs `force`; the rows go in the same one commit with the space's two "
     "catalog rows, so a space of more than 4,094 rows is refused whole with "
     "`invalid_argument.engine.space_delete_too_large` (\"space delete would require N mutations; maximum is "
     "4096\", N counting the rows and the two catalog rows): delete its content in smaller commits first."},
    {"branch_diff",
     "Every model takes part: KV entries, documents, events, vectors, vector collections, graph records, nodes, "
     "edges and ontologies, each listed under its `capability`. `identity` is the entity's stored identity as "
     "base64 (a KV key's bytes; for the other models the engine's key encoding)."},
    {"branch_fork_at_version",
     "The new branch holds the source's state after the commit of that version, which must be a commit of the "
     "source (a version of another branch's commit is refused)."},
    {"branch_fork_at_timestamp",
     "The fork is taken at the newest commit of the source whose commit timestamp is at or before `timestamp`. It "
     "takes a commit timestamp, a receipt's `commit.timestamp`, not the wall clock: a value below the source's "
     "first commit timestamp or above its latest one is refused with "
     "`history_unavailable.engine.persistence_history` (\"requested persistence history is unavailable\"). In a "
     "database that has only run commands a commit timestamp equals the commit's version, so a wall-clock "
     "microsecond value is far above the latest and refused. To fork as of a wall-clock instant, pick the commit "
     "by a history's `committed_at` (`kv_history`, `json_history`, ...) and fork at its `version` with "
     "[branch_fork_at_version](#branch_fork_at_version)."},
    {"branch_merge",
     "What a merge carries, per model (three-way: what the source changed since the branch point, against what the "
     "target changed):\n\n"
     "| model | carried to the target |\n|---|---|\n"
     "| KV entries | yes, entry by entry; listed in `applied` and `deleted` |\n"
     "| JSON documents | yes, entry by entry; the target's secondary indexes are not updated for them "
     "(`derived_state`: `rebuild_required`) |\n"
     "| JSON index definitions | no: an index created on the source stays behind |\n"
     "| vectors | yes, entry by entry |\n"
     "| vector collections | by their own rule: one the source created is created on the target; a changed one is "
     "carried over while the target's own vectors stay valid under it, else it is a conflict that refuses the merge; "
     "one the source deleted is deleted on the target, unless vectors the target wrote since the fork are left in it "
     "(it then stays, with them) or the target changed its configuration (a conflict). `applied` and `deleted` never "
     "list collections, so a collection the merge deletes shows only in `deleted` entries of its vectors, if any, "
     "and in [branch_diff](#branch_diff) beforehand; `vector_collection` in `capabilities_unsupported` says only "
     "that they are not merged entry by entry |\n"
     "| spaces | one the source created is created on the target; one it deleted is deleted there unless the target "
     "still holds data in it |\n"
     "| events | no: the target's log stays as it is and the source's events stay behind |\n"
     "| graphs (records, nodes, edges, ontologies) | no, as for events |\n\n"
     "`capabilities_unsupported` names the models left behind; `branch_diff` still shows them. One of the two "
     "branches must have been forked from the other: siblings, a fork of a fork and its grandparent, and branches "
     "made by `branch_create` cannot be merged (`invalid_argument.engine.branch_point`). "
     "Under `strict` (the default) any conflict refuses the whole merge (`conflict.engine.promotion`), nothing "
     "written; under `source_wins` the source's side is taken and the conflicts are reported. A collection whose "
     "configuration cannot be reconciled refuses the merge under both. What the merge carries is one commit on the "
     "target (`target_version`; none, and no `target_version`, when there is nothing to carry): more than 4,096 row "
     "mutations are refused whole. A second merge of the same two branches carries only what changed since "
     "the first."},
    {"branch_preview",
     "It writes nothing: it reports what [branch_merge](#branch_merge) with the same strategy would meet, with the "
     "same coverage (see there what a merge carries per model): the conflicts, the spaces and models covered and "
     "left behind, and the derived state. Under `strict` any conflict listed here would refuse the merge. It does "
     "not list what the merge would apply or delete: [branch_diff](#branch_diff) of the two branches lists every "
     "entity that differs between them (the target's own changes too, and the models a merge leaves behind), and "
     "the merge's answer lists what it carried (`applied`, `deleted`)."},
    {"kv_history",
     "Newest first, deletions included (`tombstone`); each item's `version` is a version `as_of` accepts and its "
     "`committed_at` an instant `as_of_time` accepts."},
    {"kv_batch_put", "One commit of at most 4,096 entries; a larger batch is refused whole."},
    {"kv_batch_delete", "One commit of at most 4,096 keys; a larger batch is refused whole."},
    {"json_set",
     "Each JSON secondary index of the space adds one row mutation to the commit (a document with one index is "
     "two)."},
    {"json_batch_set",
     "One commit of at most 4,096 row mutations: a document and each of its index entries count one each, so with "
     "one index at most 2,048 documents; a larger batch is refused whole."},
    {"json_list",
     "It takes a `prefix` of the document keys and nothing else: there is no filter over the documents' content."},
    {"json_create_index",
     "The index is filled from the space's existing documents in its own one commit (the definition plus one "
     "entry per document), so it cannot be created over 4,096 or more documents: create the index first, then "
     "write or import the documents. No command reads through an index: `json_list`, `json_scan`, `json_count` "
     "and `json_get` never use one, so an index costs one more row mutation per document written and answers no "
     "query of its own here."},
    {"vector_set_embedding_model",
     "The model only names what `vector_query`'s `text` is embedded with; nothing is re-embedded. This build runs "
     "no model on this machine, so a bare catalogue name (such as `all-minilm`) makes a text query fail with "
     "`inference.unsupported_operation`; name a cloud model (`openai:text-embedding-3-small`) with its key set."},
    {"vector_query",
     "Exact search over every vector of the collection. With `text` in place of `query`, the text is first "
     "embedded with the collection's model (see [vector_set_embedding_model](#vector_set_embedding_model)), which "
     "needs a cloud model and its key."},
    {"vector_index_query",
     "No command builds an approximate index (no HNSW or flat artifact is ever written through the commands), so "
     "this answers by exact search, as `vector_query` does; `diagnostics` shows it (`manifest_status` "
     "`missing`, `resolved_index_kind_summary` `exact`)."},
    {"vector_batch_upsert", "One commit of at most 4,096 vectors; a larger batch is refused whole."},
    {"vector_update_metadata",
     "`patch` is a JSON object of at least one member, merged at its top level: each member replaces the "
     "metadata's member of that name whole (a nested object is not merged into the stored one), and the members "
     "it does not name stay. A `null` value is stored as `null`; it does not remove the member, and no command "
     "removes one: [vector_upsert](#vector_upsert) the vector again with the whole metadata it should keep."},
    {"vector_delete_by_filter",
     "The matching vectors are deleted in one commit, so more than 4,096 matches are refused whole with "
     "`invalid_argument.engine.persistence` (\"persistence request was invalid: a commit of N row mutations "
     "exceeds the bound of 4096\"), nothing deleted."},
    {"vector_delete_all",
     "Every vector goes in one commit, so a collection of more than 4,096 vectors is refused whole with "
     "`invalid_argument.engine.persistence` (\"persistence request was invalid: a commit of N row mutations "
     "exceeds the bound of 4096\", N the number of vectors), nothing deleted: delete by key or by filter in "
     "smaller commits first. The collection itself stays (see "
     "[vector_delete_collection](#vector_delete_collection))."},
    {"event_range_by_time",
     "`start_ts` and `end_ts` are wall-clock instants in microseconds since the Unix epoch, compared with each "
     "event's `timestamp` (the wall clock when it was appended), not commit timestamps."},
    {"graph_bulk_insert",
     "It is not one commit. The whole input is checked first (the nodes' bindings, a frozen ontology, and that "
     "every edge's two nodes are in the input or stored), and a refusal writes nothing. Then the nodes, and after "
     "them the edges, are written in chunks of `chunk_size` elements (512 when left out, at most 800, 0 taken as "
     "1), one commit each, so 20,000 nodes are 40 commits; the graph's stored metadata marks it importing until "
     "the last chunk is committed. A failure in a later chunk keeps the chunks before it and answers the error "
     "alone. `commits` says how many were made and `commit` is the last one's receipt. Nodes and edges are "
     "upserts: a stored one is overwritten."},
    {"arrow_export",
     "A relative `path` is taken in the working directory of the process that runs the command (for a client of "
     "another process's database, the owner's). An existing regular file is replaced. A graph export writes two "
     "files, `<path>_nodes.<format>` and `<path>_edges.<format>` (an extension given in `path` is dropped first), "
     "and `paths` lists both."
     "\n\n"
     "A Float32 value (a vector's component) goes into JSON lines as the shortest text that reads back "
     "as the same float32, except the largest float32 and its negative: their shortest text, "
     "3.4028235e+38, read as a 64-bit number (as most readers read it) lies above the float32 range, "
     "so they are written 3.4028234e+38, which rounds to them and stays within it. Every finite float32 "
     "re-imports unchanged."},
    {"arrow_import",
     "A relative `file_path` is taken in the working directory of the process that runs the command. A graph "
     "import reads the two files a graph export wrote, and takes the `path` given to that export (its base name), "
     "not the `_nodes` file `paths` listed; the graph must exist first (`graph_create`)."
     "\n\n"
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
     "committed and the answer is the error of batch N: its code, class and `commit_outcome` are that "
     "batch's (`not_started`: batch N wrote nothing). When earlier batches were committed, its message "
     "ends with how many rows they committed and the version of the last commit (\"...; 8192 rows were "
     "committed before this batch, up to version 12\") and its `details` add `rows_committed_before` "
     "and `last_committed_version`; an error without them came before the first commit, and nothing "
     "of the import was written. Mend the file and import it again (the same keys are written again) "
     "or into a fresh space. An `event` import is one "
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
     "them. JSON lines and Parquet keep a text column's text. A file that names a column twice is "
     "refused before anything is written, naming it (`unavailable.executor.arrow_io`, \"failed to "
     "infer CSV schema: the header names the column 'a' twice (columns 2 and 3); every column needs a "
     "name of its own\"): a CSV header, a Parquet schema, and a JSON-lines line whose object names a "
     "key twice (\"line 4: the object names the column 'a' twice; ...\"); inside a value, an object "
     "naming a member twice keeps the later one, as every JSON document does. A Parquet struct that "
     "names a field twice, alone or as the element of a list, is refused the same way, naming the "
     "column and the field. A key column of lists "
     "or structs has no text to be a key and is refused (`invalid_argument.executor.arrow_key_column`). "
     "A UTF-8 byte-order mark before the first line of a CSV or JSON-lines file is skipped; a file "
     "that starts with a UTF-16 or UTF-32 one is refused before anything is written (\"UTF-16 text "
     "is not read; convert the file to UTF-8\", or UTF-32). "
     "A vector import needs an embedding "
     "column that is a list of floats (Float32 or Float64): CSV cannot hold one, and a JSON-lines "
     "embedding of integers such as `[1, 2]` is a list of Int64 and refused; write `[1.0, 2.0]`."
     "\n\nNumbers: a CSV or JSON-lines column whose numbers include one with a fraction or an "
     "exponent is Float64, whole numbers included, so an integer beyond 2^53 in it is rounded to "
     "the nearest float (`9007199254740993` becomes `9007199254740992.0`, `9223372036854775807` becomes "
     "`9.223372036854776e+18`); this is the reader's type inference and nothing says it per cell. A "
     "column of whole numbers only stays exact when one integer type holds every value in it: in CSV "
     "that is Int64 (CSV has no UInt64 column), in JSON lines Int64, or UInt64 when some value is above "
     "the signed range and none is negative. Any other column of whole numbers is Float64 too: a CSV "
     "column holding `-1` and `9223372036854775808` gives `-1.0` and `9.223372036854776e+18`, one "
     "holding `9223372036854775807` and `9223372036854775808` gives `9.223372036854776e+18` twice, and "
     "a JSON-lines column holding `-1` and `18446744073709551615` gives `-1.0` and "
     "`1.8446744073709552e+19`. To keep such values exact, keep them as text, where they stay as "
     "written: JSON strings in JSON lines (`\"9007199254740993\"`), a CSV column named as one of the "
     "text columns above, or a Parquet string column (a Parquet Int64 or UInt64 column holds them "
     "exactly too)."
     "\n\nCells: dates, times, timestamps, durations and intervals are stored as their text in "
     "DuckDB's form (`2024-02-29`, `23:59:59.999999`, `2024-02-29 23:59:59.5`, `+00` after a time or "
     "timestamp adjusted to UTC, `25:00:00.5` for a duration, `1 year 2 months 1 day 25:00:00.5` for "
     "an interval), in documents and KV values alike. A Parquet UUID column (16 fixed bytes with the "
     "UUID type) holds UUIDs, and each cell is its canonical text, lower case "
     "(`123e4567-e89b-12d3-a456-426614174000`), wherever it becomes text or a key: a KV key or value, "
     "a document's key or member, an event type, a graph id, a vector key or metadata; an export "
     "writes that text, which imports back to the same keys. A text cell that is not UTF-8 goes into "
     "KV as its bytes and is refused (`invalid_argument.executor.arrow_encoding`) where it would "
     "become part of a JSON document or of vector metadata."
     "\n\nA cell that cannot be converted (text that is not UTF-8, NaN or infinity bound for JSON, "
     "bad base64, an unknown encoding, a key that is not UTF-8 for `json` or `vector`, an event "
     "payload or graph properties that are not JSON, a null graph id or weight) is refused naming its "
     "column and row: the message ends with \" (column 'w', row 3)\" (for a graph, \" (file '...', "
     "column 'dst', row 3)\") and `details` hold `column` and `row` (and `file`). Rows are counted "
     "from 1 over the data rows of the file: a CSV header is no row and a blank JSON line none, so "
     "row 1 is the line after a CSV header."},
    {"inference_models_list",
     "The catalogue of the local models the build knows by name (`is_local` says whether the model's file is on "
     "disk). This build runs no model on this machine, so `runnable` is false for every one: the inference "
     "commands run cloud models only, named `openai:<model>`, `anthropic:<model>` or `google:<model>`, with the "
     "provider's key set."},
    {"inference_models_pull",
     "This build downloads no model: every pull is refused with `inference.download_disabled`."},
    {"inference_generate",
     "Runs a cloud model only (`openai:<model>`, `anthropic:<model>`, `google:<model>`); a bare name is a local "
     "model, which this build does not run. The key and endpoint come from the provider's environment variables or "
     "the global configuration file (see [Environment and configuration "
     "files](#environment-and-configuration-files))."},
    {"inference_embed", "Runs a cloud model only, as [inference_generate](#inference_generate) does."},
    {"inference_rank", "Ranking needs a local model, which this build does not run: no model here can rank."},
    {"inference_tokenize", "Tokenizing needs a local model, which this build does not run."},
    {"inference_detokenize", "Detokenizing needs a local model, which this build does not run."},
    {"inference_status",
     "Shows, for each cloud provider, whether its key is set and where it and the endpoint come from; "
     "`local_execution` and `model_download` are false in this build."},
};

// A note of every command with the field, or of one command's field only.
constexpr std::string_view kEveryCommand = "*";

// One remark on one field, found by tag and field together. The tag is part of the key because a
// field name can mean different things in different commands: `timestamp` is noted for
// branch_fork_at_timestamp as a commit timestamp, while the `start_ts` and `end_ts` of
// event_range_by_time are wall-clock microseconds. The three members are views, so an entry must
// be built from literals or other storage that outlives the table.
struct FieldNote {
  // Either a command's tag, spelled as the command table spells it, or kEveryCommand. The star is
  // compared as a plain string and is no pattern: a value such as `kv_*` would match no command,
  // and reference_gaps would report it.
  std::string_view tag;
  // The name as the command's record description declares it. PageWriter looks notes up by the
  // described names, so a field of a command that has no description, or whose name is spelled
  // differently here, gets no note on the page.
  std::string_view field;
  // Printed after the field's name as one list item ending in a single line break, so it should
  // hold no line break of its own; a blank line inside it would end the item. Unlike a command's
  // text, it may run to one paragraph at most.
  std::string_view text;
};

// The order of entries does not decide between a command's own note and a shared one, nor the
// order on the page, which follows the command's described fields. For hub_clone, `dest` is
// answered by its own entry and `hub_url` by the shared one, and both land in the same list. The
// words "see above" in the note on `timestamp` rely on command_entry printing the text of
// branch_fork_at_timestamp before its fields, so that entry of kCommandNotes has to stay for as
// long as the reference to it does.
constexpr FieldNote kFieldNotes[] = {
    {kEveryCommand, "as_of",
     "A commit version: the state right after that commit. It must be the version of a commit of this branch, as "
     "a receipt's `commit.version` or a history item's `version` gives it; any other version is refused with "
     "`history_unavailable.engine.persistence_history`. Not with `as_of_time`."},
    {kEveryCommand, "as_of_time",
     "A wall-clock instant in microseconds since the Unix epoch, such as a receipt's `commit.committed_at`: the "
     "state after the newest commit of the branch made at or before it. An instant before the branch's first "
     "commit or after its latest is refused with `history_unavailable.engine.persistence_history`; for the latest "
     "state leave it out. Not with `as_of`."},
    {"branch_fork_at_timestamp", "timestamp",
     "A commit timestamp (a receipt's `commit.timestamp`), not wall-clock microseconds; see above."},
    {"branch_fork_at_version", "version", "A commit version of the source (a receipt's `commit.version`)."},
    {"branch_diff", "at_timestamp",
     "A commit timestamp (a receipt's `commit.timestamp`): both branches are read as of their newest commit at or "
     "before it."},
    {"event_range_by_time", "start_ts", "Wall-clock microseconds since the Unix epoch, as events' `timestamp`."},
    {"event_range_by_time", "end_ts", "Wall-clock microseconds since the Unix epoch, as events' `timestamp`."},
    {"hub_clone", "dest",
     "The new database's directory; a relative one is taken in the working directory of the process running the "
     "command."},
    {kEveryCommand, "hub_url", "The hub's URL; when left out, `MORVEX_HUB_URL`, then the configuration files."},
};

// Rows of the table in the settings section, printed in this order: on the left what a message or
// suggested fix says, on the right what to use here. Both sides pass through escape_cell, which
// escapes a vertical bar but leaves line breaks alone, so a line break in either text would cut
// the row in two. The links on the right lead to command headings and page sections.
// reference_gaps does not read this table, so when a command is renamed its link here has to be
// changed by hand.
constexpr std::pair<std::string_view, std::string_view> kToolEquivalents[] = {
    {"`morvex . describe`, `morvex . kv list` (the README written into each database directory)",
     "[describe](#describe), [kv_list](#kv_list), [json_list](#json_list), [event_list_types](#event_list_types), "
     "[vector_list_collections](#vector_list_collections), [graph_list](#graph_list), sent with `Handle.execute` "
     "on `Handle.open_durable(<dir>)`"},
    {"`morvex .` (interactive session), `morvex . mcp serve`, `morvex agents guide`",
     "nothing: there is no shell, no MCP server and no agents guide"},
    {"`pip install morvexdb`",
     "`make example` builds the module into `build/python`; put that directory on `PYTHONPATH`"},
    {"`docs_url` of every error status, under `https://docs.morvex.dev/e/`",
     "no such site: every code is described under [Error codes](#error-codes), the module in [python.md](python.md)"},
    {"`morvex inference models list`", "[inference_models_list](#inference_models_list)"},
    {"`morvex inference status`", "[inference_status](#inference_status)"},
    {"`morvex inference models pull <model>`",
     "[inference_models_pull](#inference_models_pull), which this build refuses"},
    {"`morvex inference install-local`", "nothing: this build runs no model on this machine; name a cloud model"},
    {"`morvex config set <provider>.api_key <KEY>`",
     "set the provider's key variable (`OPENAI_API_KEY`, ...) or `api_key` under `[providers.<provider>]` in the "
     "global configuration file"},
    {"`vector collection set-embedding-model <collection> <model>`",
     "[vector_set_embedding_model](#vector_set_embedding_model)"},
    {"`--hub` (in hub errors)", "the command's `hub_url` field, or `hub_url=` of `_morvexdb.hub_clone`"},
};

}  // namespace

// Finds the text that command_entry puts between a command's purpose and its field table. The text
// is written out as it stands, without escape_cell, which is what lets branch_merge carry a whole
// table: its vertical bars must reach the page unescaped, its header needs a blank line before it,
// and each row must end in a line break. Paragraphs are likewise made by the line breaks inside
// the literals. Adjacent literals are joined without a separator, so a sentence running over
// several of them needs its spaces inside the quotes.
std::optional<std::string_view> command_note(std::string_view tag) {
  for (const auto& [name, text] : kCommandNotes) {
    // The comparison is exact and respects case, so `Describe` would not find `describe`. The
    // first match ends the search; a second entry with the same tag would never be printed, though
    // noted_commands would still list it. Text for a command that already has an entry therefore
    // belongs inside that entry.
    if (name == tag) return text;
  }
  // Having no note is a normal result, not an error. It differs from a note with empty text, since
  // command_entry tests whether a value is present and would add a blank paragraph for an empty
  // one.
  return std::nullopt;
}

// Prefers a command's own note to the shared one, wherever the two stand in the table, and does it
// in a single pass: an exact match returns at once, while a shared match is kept until the end in
// case an exact one follows. For `kv_get` and `as_of` no entry names the command, so the shared
// text on commit versions is returned. If an entry for `kv_get` and `as_of` were added as the last
// row, the pass would first keep the shared text, then reach the new row and return that.
std::optional<std::string_view> field_note(std::string_view tag, std::string_view field) {
  // The shared note met so far, if there is one. It starts empty, so a field without any entry
  // falls through to the end and yields no value.
  std::optional<std::string_view> found;
  for (const FieldNote& note : kFieldNotes) {
    // A matching field name is needed but not enough. `version` is noted for
    // branch_fork_at_version alone, so the same name asked for another command passes this test,
    // fails both tests below and gets no text, rather than a remark about forking.
    if (note.field != field) continue;
    // Nothing later in the table can be a better answer, so the search may stop here. Of two
    // entries with the same tag and field the first would win. Asking with the star itself as the
    // tag also matches here and returns the shared note.
    if (note.tag == tag) return note.text;
    // This must not return. The shared entries for `as_of` and `as_of_time` head the table, and
    // returning here would hide a command's own entry for the same field placed below them.
    // Because the value is overwritten, the last of two shared entries for one field would win,
    // the opposite of the rule for a command's own entries, so a field should have one shared
    // entry.
    if (note.tag == kEveryCommand) found = note.text;
  }
  // Reached when no entry names this command and field together: the result is then the shared
  // text or no value, and field_notes leaves a field without a value out of its list.
  return found;
}

// Gives the keys of kFieldNotes in table order, which is also the order in which reference_gaps
// reports bad ones. The star is passed on unchanged and the caller has to treat it apart:
// reference_gaps accepts a shared note when at least one command has the field, and any other note
// only when that very command has it. A command whose record has no description counts there as
// having no fields, so a note on one of its fields is reported as naming a field that does not
// exist.
std::vector<std::pair<std::string_view, std::string_view>> noted_fields() {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  // Duplicates are kept and the text is left out, as the check needs the keys and nothing else. A
  // new entry in the table is covered without any change here.
  for (const FieldNote& note : kFieldNotes) fields.emplace_back(note.tag, note.field);
  return fields;
}

// Gives the tags of kCommandNotes in table order, for reference_gaps to look up with
// find_command_kind. When a command is renamed or removed, its leftover note shows up as a gap
// instead of silently vanishing from the page. The check goes one way: a command without a note is
// not reported, whereas one without a purpose line or an example is. The links and command names
// inside the texts are not checked by it either.
std::vector<std::string_view> noted_commands() {
  std::vector<std::string_view> tags;
  for (const auto& [name, text] : kCommandNotes) tags.push_back(name);
  return tags;
}

// Records whose fields alone would mislead: one that shares a name or a
// field with what a command answers but is something else.
constexpr std::pair<std::string_view, std::string_view> kRecordNotes[] = {
    {"VectorCollection",
     "A vector collection as a hub dataset card's schema lists it, in the card's own words: its `metric` is "
     "`cosine`, `l2` or `dot`. A database's own collections (`vector_collection_list`, "
     "`vector_collection_stats`, `describe`) answer their metric as a "
     "[VectorDistanceMetric](#type-VectorDistanceMetric): `cosine`, `euclidean` or `dot_product`."},
};

// Expects the name in the form the page shows, as shown_name makes it: the short name for most
// records, such as `VectorCollection`, and record and variant together for a variant of a tagged
// record, such as `Tool::Function`. A fully qualified name would find nothing. record_section
// prints the text under the record's heading, before its fields, and without escaping.
std::optional<std::string_view> record_note(std::string_view name) {
  for (const auto& [record, text] : kRecordNotes) {
    // Records that share a short name share this key too. record_section prints the first of them
    // in name order and skips the others, so the text has to fit that one.
    if (record == name) return text;
  }
  // The usual result, as a record gets a note when its fields alone could mislead and otherwise
  // needs none.
  return std::nullopt;
}

// Gives the names that carry a note, in the shown form, since reference_gaps compares them with
// shown_name of every registered record. That comparison includes the records of commands, which
// record_section leaves out, so a remark about a command belongs in kCommandNotes, where it is
// printed.
std::vector<std::string_view> noted_records() {
  std::vector<std::string_view> names;
  for (const auto& [name, text] : kRecordNotes) names.push_back(name);
  return names;
}

// Hands out the whole table as a view without copying it, because the page prints every row and
// looks none up by key. The span stays valid after the call, as the array lives as long as the
// program, and its elements are const, so a caller cannot alter the rows.
std::span<const std::pair<std::string_view, std::string_view>> tool_equivalents() { return kToolEquivalents; }

}  // namespace morvex::executor::reference
