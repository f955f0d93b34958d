// Reading the records that travel in IPC frames (requests, subscriptions,
// the hello and its parts) with one set of rules: an object with keys in any
// order or an array giving the fields by position; null is absence for an
// optional field; a repeated key is refused; a short array names the index of
// the first required element it lacks. Envelopes skip unknown keys, the
// hello and subscription records refuse them.
//
// API:
//   read_ipc_record(value, fields, struct_name, unknown_keys, read)
//   oversized_frame_message(record, size, most)   why a frame too long for its record is refused
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::ipc {

enum class UnknownKeys : uint8_t { skipped, refused };

Result<void, core::json::JsonReadError> read_ipc_record(const core::json::JsonContent& value,
                                                        std::span<const core::json::FieldSpec> fields,
                                                        std::string_view struct_name, UnknownKeys unknown_keys,
                                                        const core::json::FieldRead& read);

std::string oversized_frame_message(std::string_view record, size_t size, size_t most);

}  // namespace morvex::executor::ipc
