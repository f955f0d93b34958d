// The three members every admin result record shares, defined from the
// record's one `write` template in its file's namespace: the compact text for
// the host, the key-ordered value tree for the IPC server, and the value-tree
// reader that the IPC client uses. Expand inside the namespace that declares
// the record, after the file's writers.
#pragma once

#include <nlohmann/json.hpp>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/result.h"

#define MORVEX_ADMIN_RECORD_WRITERS(file_namespace, Record)                                                            \
  void Record::serialize(::morvex::core::json::JsonWriter& writer) const { file_namespace::write(writer, *this); }     \
  nlohmann::json Record::to_value_tree() const {                                                                       \
    ::morvex::core::json::JsonTreeWriter writer;                                                                       \
    file_namespace::write(writer, *this);                                                                              \
    return writer.take();                                                                                              \
  }                                                                                                                    \
  Result<Record, ::morvex::core::json::JsonReadError> Record::deserialize(const nlohmann::json& value) {               \
    return deserialize(::morvex::core::json::from_value_tree(value), ::morvex::core::json::ContentSource::value_tree); \
  }
