// The quick road into the command graph loaders send with the most bytes: a
// graph_bulk_insert in the compact form a JSON library writes by default
// ({"type":"graph_bulk_insert",["branch":...,]["space":...,]"graph":...,
// ["nodes":[{"node_id":...},...],]["edges":[{"src":...,"edge_type":...,
// "dst":...[,"weight":...]},...],]["chunk_size":N]}: no white space, these
// members in this order, strings of printable ASCII without escapes, weights
// written as decimals with a fraction or an exponent, no properties, bindings
// or object types) is read straight into the command's element lists, with no
// buffered content of a million elements in between. Any other text, valid
// or not, is left to the general reader, which decides and words its errors;
// this road only answers what the general reader would, or declines.
//
// It also declines a text with a string longer than kMaxQuickStringBytes, so
// a text it takes holds nothing the command text guard refuses: outside its
// strings there are only punctuation, weights with a fraction or an exponent
// and a chunk size of at most 19 digits, and no string escapes or outgrows a
// row. The host may then read a load it takes without the guard's scan.
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "executor/types/graph_commands/graph_bulk_commands.h"

namespace morvex::executor::command {

// The bytes one stored row holds; the guard refuses longer strings.
inline constexpr size_t kMaxQuickStringBytes = 16'777'216;

std::optional<types::graph_commands::GraphBulkInsert> read_canonical_graph_bulk_insert(std::string_view text);

}  // namespace morvex::executor::command
