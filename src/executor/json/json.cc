// JSON-document handlers. Each runs the same stages, stopping at the first
// failure: validate its text fields (ids, prefixes, paths, values, names),
// resolve the read version where the command has one, resolve the scope,
// make one JsonService call, convert its result into one Output.
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "engine/data/json/json_path.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/read_selector.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"
#include "executor/json/json_handler.h"
#include "executor/json/json_input.h"

namespace morvex::executor::executor {

namespace {

namespace ej = engine::data::json;
using types::common::MutationEffect;
using types::common::MutationEffectKind;

// Used only when the command leaves the number out; an explicit 0 is passed on as 0.
constexpr uint64_t kDefaultListLimit = 100;
constexpr uint64_t kDefaultSampleCount = 10;

// A path that does not parse becomes an executor error here, so the handlers return before they
// open a service.
ExecutorResult<ej::JsonPath> json_path(std::string_view text) { return from_engine(ej::JsonPath::parse(text)); }

// The command's value is spent here: written as stored text straight from
// the content where it can be, else its strings move into the tree.
ExecutorResult<ej::JsonValue> json_value(core::json::JsonContent&& value) {
  return from_engine(ej::JsonValue::create(std::move(value)));
}

// `as_of` is a commit timestamp; `as_of_time` resolves to the commit
// version visible at that instant; neither reads the latest state.
ExecutorResult<engine::data::ReadSelector> read_selector(JsonHandler& handler, const std::optional<std::string>& branch,
                                                         std::optional<uint64_t> as_of,
                                                         std::optional<uint64_t> as_of_time) {
  // Resolved even when as_of is given, so a failure to resolve ends the command before any read.
  // The answer also decides whether this is a read of the latest state.
  MORVEX_ASSIGN_OR_RETURN(auto version, handler.resolve_as_of(branch, as_of, as_of_time));
  if (!version) return engine::data::read_latest();
  // With as_of the selector carries the caller's own timestamp and the resolved version is set
  // aside; only as_of_time ends up reading at the version.
  if (as_of) return engine::data::read_at_timestamp(core::Timestamp(*as_of));
  return engine::data::read_at_version(core::CommitVersion(*version));
}

}  // namespace

// Turns the optional branch and space of a command into a service bound to both. Each handler
// calls this for its own command, after validating its text fields, so a malformed key or path is
// reported ahead of a bad branch or space.
ExecutorResult<engine::data::json::JsonService> JsonHandler::json_service(const std::optional<std::string>& branch,
                                                                        const std::optional<std::string>& space) {
  MORVEX_ASSIGN_OR_RETURN(auto branch_name, scope_branch(branch));
  MORVEX_ASSIGN_OR_RETURN(auto product_space, scope_space(space));
  return from_engine(database_->json(branch_name, product_space));
}

// --- point handlers ---

ExecutorResult<Output> JsonHandler::execute_json_get(types::json::JsonGet command) {
  // The key may be moved away because the result does not repeat it. The write handlers copy it
  // instead, since they echo it back.
  MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(std::move(command.key)));
  MORVEX_ASSIGN_OR_RETURN(auto path, json_path(command.path));
  MORVEX_ASSIGN_OR_RETURN(auto selector, read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto found, from_engine(service.reads().get_versioned_with_selector(id, path, selector)));
  using Maybe = types::json::MaybeJsonVersionedValue;
  // A document or path that is not found is a successful result holding a miss, not an error.
  return Output(output::JsonVersionedValueResult{found ? Maybe::hit(json_versioned_value(*found)) : Maybe::miss()});
}

ExecutorResult<Output> JsonHandler::execute_json_set(types::json::JsonSet command) {
  // Passed by copy: command.key is needed again for the result at the end.
  MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(command.key));
  MORVEX_ASSIGN_OR_RETURN(auto path, json_path(command.path));
  MORVEX_ASSIGN_OR_RETURN(auto value, json_value(std::move(command.value)));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  // One call covers both cases, and outcome.created tells which one happened, so there is no
  // separate existence check that another writer could slip in behind.
  MORVEX_ASSIGN_OR_RETURN(auto outcome,
                          from_engine(service.writes().set_or_create(std::move(id), path, std::move(value))));
  // A write of the value already there still reports "updated".
  MutationEffect effect{true, outcome.created ? MutationEffectKind::created : MutationEffectKind::updated,
                        !outcome.created, 1};
  // The key is moved out only now, after its last other use. A successful set always carries a
  // commit receipt, whereas a delete may have none.
  return Output(output::JsonWriteResult{std::move(command.key), effect, commit_receipt(outcome.commit)});
}

ExecutorResult<Output> JsonHandler::execute_json_delete(types::json::JsonDelete command) {
  MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(command.key));
  MORVEX_ASSIGN_OR_RETURN(auto path, json_path(command.path));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().remove(std::move(id), path)));
  // Deleting something that is not there succeeds, with an effect of not_found and a count of 0,
  // so repeating a delete is not reported as a failure.
  MutationEffect effect = outcome.deleted ? MutationEffect{true, MutationEffectKind::deleted, true, 1}
                                          : MutationEffect{false, MutationEffectKind::not_found, false, 0};
  // Stays empty when the engine reports no commit, so callers must not count on a receipt after
  // every delete.
  std::optional<types::common::CommitReceipt> commit;
  if (outcome.commit) commit = commit_receipt(*outcome.commit);
  return Output(output::JsonDeleteResult{std::move(command.key), effect, std::move(commit)});
}

ExecutorResult<Output> JsonHandler::execute_json_exists(types::json::JsonExists command) {
  MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(std::move(command.key)));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto exists, from_engine(service.reads().exists(id)));
  return Output(output::BoolValue{exists});
}

ExecutorResult<Output> JsonHandler::execute_json_history(types::json::JsonHistory command) {
  MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(std::move(command.key)));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto rows, from_engine(service.reads().get_versions(id)));
  // No history at all and an empty list of versions are kept apart: the optional stays unset only
  // when the engine returns no rows object.
  std::optional<std::vector<types::json::JsonHistoryItem>> items;
  if (rows) items = json_history_items(*rows);
  return Output(output::JsonVersionHistory{std::move(items)});
}

// --- listing handlers ---

ExecutorResult<Output> JsonHandler::execute_json_list(types::json::JsonList command) {
  MORVEX_ASSIGN_OR_RETURN(auto prefix, optional_json_prefix(std::move(command.prefix)));
  MORVEX_ASSIGN_OR_RETURN(auto cursor, optional_json_document_id(std::move(command.cursor)));
  MORVEX_ASSIGN_OR_RETURN(auto selector, read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  // The engine pages this listing itself and gets the limit unchanged, unlike the scan below,
  // which has to work out for itself whether more follows.
  MORVEX_ASSIGN_OR_RETURN(auto page, from_engine(service.reads().list_with_selector(
                                         prefix, cursor, command.limit.value_or(kDefaultListLimit), selector)));
  output::JsonListResult result;
  result.items.reserve(page.items.size());
  for (const auto& id : page.items) result.items.push_back(id.as_str());
  std::optional<std::string> next;
  // The engine's cursor goes out as text, and a caller hands it back as command.cursor, where it
  // is validated as a document id again.
  if (page.cursor) next = page.cursor->as_str();
  result.page = output::PageInfo<std::string>::make(page.has_more, std::move(next));
  return Output(std::move(result));
}

ExecutorResult<Output> JsonHandler::execute_json_scan(types::json::JsonScan command) {
  MORVEX_ASSIGN_OR_RETURN(auto start, optional_json_document_id(std::move(command.start)));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  // One row more than the page tells whether another page follows.
  std::optional<uint64_t> engine_limit;
  // The largest limit is passed as it is, since adding one would wrap to 0. Without a limit the
  // engine gets none, and the result is one page with no next key.
  if (command.limit)
    engine_limit = *command.limit == std::numeric_limits<uint64_t>::max() ? *command.limit : *command.limit + 1;
  MORVEX_ASSIGN_OR_RETURN(auto rows, from_engine(service.reads().scan(start, engine_limit)));
  std::optional<std::string> next;
  // With limit 2 the engine is asked for 3 rows. If a, b and c come back, next is c and the page
  // holds a and b; if only a and b come back, 2 is not above 2 and there is no next page. A limit
  // of 0 fetches one row, which yields an empty page whose next key is that row.
  if (command.limit && rows.size() > *command.limit) {
    // The key has to be taken before the erase below destroys the row. The index is in range
    // because the size was just found to be above the limit.
    next = rows[*command.limit].key.as_str();
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*command.limit), rows.end());
  }
  output::JsonScanResult result;
  result.items = json_sample_items(rows);
  // Read before next is moved, so the flag does not depend on a moved-from object or on the order
  // in which arguments are evaluated.
  const bool has_more = next.has_value();
  result.page = output::PageInfo<std::string>::make(has_more, std::move(next));
  return Output(std::move(result));
}

ExecutorResult<Output> JsonHandler::execute_json_count(types::json::JsonCount command) {
  MORVEX_ASSIGN_OR_RETURN(auto prefix, optional_json_prefix(std::move(command.prefix)));
  // The count takes the same selector as a listing, so a count and a list given the same as_of and
  // prefix ask about the same point in time.
  MORVEX_ASSIGN_OR_RETURN(auto selector, read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto count, from_engine(service.reads().count_with_selector(prefix, selector)));
  return Output(output::UintValue{count});
}

ExecutorResult<Output> JsonHandler::execute_json_sample(types::json::JsonSample command) {
  MORVEX_ASSIGN_OR_RETURN(auto prefix, optional_json_prefix(std::move(command.prefix)));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  // There is no read selector here: the command offers no past version to sample from. The total
  // is returned beside the drawn items, apart from how many were drawn.
  MORVEX_ASSIGN_OR_RETURN(auto sample,
                          from_engine(service.reads().sample(prefix, command.count.value_or(kDefaultSampleCount))));
  return Output(output::JsonSampleResult{sample.total_count, json_sample_items(sample.items)});
}

// --- secondary-index handlers ---

ExecutorResult<Output> JsonHandler::execute_json_create_index(types::json::JsonCreateIndex command) {
  // The name is checked first, so an invalid one is refused before the path is parsed or a service
  // opened.
  MORVEX_ASSIGN_OR_RETURN(auto name, from_engine(ej::JsonIndexName::create(std::move(command.name))));
  MORVEX_ASSIGN_OR_RETURN(auto path, json_path(command.field_path));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto definition,
                          from_engine(service.indexes().create_index(std::move(name), std::move(path),
                                                                     engine_json_index_type(command.index_type))));
  // The reply is built from the definition the engine returned, not from the command's own fields.
  return Output(output::JsonIndexDefinitionResult{json_index_definition(definition)});
}

ExecutorResult<Output> JsonHandler::execute_json_drop_index(types::json::JsonDropIndex command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, from_engine(ej::JsonIndexName::create(std::move(command.name))));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  // The engine's boolean is passed through as the result, so a false answer is still a successful
  // command.
  MORVEX_ASSIGN_OR_RETURN(auto dropped, from_engine(service.indexes().drop_index(name)));
  return Output(output::BoolValue{dropped});
}

ExecutorResult<Output> JsonHandler::execute_json_list_indexes(types::json::JsonListIndexes command) {
  // With no text fields to validate, resolving the scope is the first step that can fail. A scope
  // without indexes gives an empty list.
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto definitions, from_engine(service.indexes().list_indexes()));
  output::JsonIndexList result;
  result.items.reserve(definitions.size());
  for (const auto& definition : definitions) result.items.push_back(json_index_definition(definition));
  return Output(std::move(result));
}

}  // namespace morvex::executor::executor
