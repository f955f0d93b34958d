// The quick road into the command the vector loaders send most: a
// vector_batch_upsert in the compact form a JSON library writes by default
// ({"type":"vector_batch_upsert","collection":...,"entries":[{"key":...,
// "vector":[...]},...]}: no white space, these members in this order, plain
// ASCII names without escapes, components written as decimals with a
// fraction or an exponent, no metadata) is read straight off the text, each
// short component by one exact double operation and any other through
// std::from_chars. Any other text, valid or not, is left
// to the general reader, which decides and words its errors; this road only
// answers what the general reader would, or declines.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/types/vector_commands/vector_batch_commands.h"

namespace morvex::executor::command {

std::optional<types::vector_commands::VectorBatchUpsert> read_canonical_vector_batch_upsert(std::string_view text);

}  // namespace morvex::executor::command
