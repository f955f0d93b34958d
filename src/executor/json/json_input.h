// Turns the raw text fields of the JSON-document commands into the engine's
// validated types before any engine call, so a bad id, prefix, cursor or path
// is reported with the engine's own code and message whatever command carried
// it. No I/O, no executor state.
//
// API:
//   json_document_id(text)                  JsonDocumentId
//   optional_json_document_id(text)         absent stays absent; "" is refused
//   optional_json_prefix(text)              absent or "" give no prefix; else the id rule
//   json_get_entry(key, path)               the key first; the path only when the key is valid
#pragma once

#include <optional>
#include <string>

#include "engine/data/json/json_outcome.h"
#include "executor/error/executor_error.h"

namespace morvex::executor::executor {

error::ExecutorResult<engine::data::json::JsonDocumentId> json_document_id(std::string text);
error::ExecutorResult<std::optional<engine::data::json::JsonDocumentId>> optional_json_document_id(
    std::optional<std::string> text);
error::ExecutorResult<std::optional<std::string>> optional_json_prefix(std::optional<std::string> text);
error::ExecutorResult<engine::data::json::JsonGetEntry> json_get_entry(std::string key, std::string_view path);

}  // namespace morvex::executor::executor
