/*
 * Each converter hands its text to an engine factory and returns a refusal through from_engine;
 * the id check in json_document_id also serves the optional id, the prefix and the get entry.
 */
#include "executor/json/json_input.h"

#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

namespace ej = engine::data::json;

error::ExecutorResult<ej::JsonDocumentId> json_document_id(std::string text) {
  return from_engine(ej::JsonDocumentId::create(std::move(text)));
}

error::ExecutorResult<std::optional<ej::JsonDocumentId>> optional_json_document_id(std::optional<std::string> text) {
  if (!text) return std::optional<ej::JsonDocumentId>();
  MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(std::move(*text)));
  return std::optional<ej::JsonDocumentId>(std::move(id));
}

error::ExecutorResult<std::optional<std::string>> optional_json_prefix(std::optional<std::string> text) {
  // Empty text must be caught here, because the id rule below would refuse it.
  if (!text || text->empty()) return std::optional<std::string>();
  // A prefix obeys the id rule (and its noun) without being an id.
  MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(std::move(*text)));
  // The text was moved into the id, so the prefix is copied back out of it.
  return std::optional<std::string>(id.as_str());
}

error::ExecutorResult<ej::JsonGetEntry> json_get_entry(std::string key, std::string_view path) {
  // A bad key returns here, so its error hides one in the path.
  MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(std::move(key)));
  MORVEX_ASSIGN_OR_RETURN(auto parsed, from_engine(ej::JsonPath::parse(path)));
  return ej::JsonGetEntry{std::move(id), std::move(parsed)};
}

}  // namespace morvex::executor::executor
