// The quick road into the command a key-value loader sends: a kv_batch_put
// in the compact form a JSON library writes ({"type":"kv_batch_put",
// ["branch":...,]["space":...,]"entries":[{"key":...,"value":...},...]}: no
// white space, these members in this order, the scope strings printable
// ASCII without escapes, every key and value strict base64 text) is read
// straight off the text, each string decoded into its entry's own bytes
// with no buffered content in between. Any other text, valid or not, is
// left to the general reader, which decides and words its errors; this road
// only answers what the general reader would, or declines.
//
// It also declines a text with a string longer than kMaxQuickStringBytes,
// so that what it takes is a text the command guard passes and it may run
// before the guard's scan.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/types/kv_branch/kv_batch_commands.h"

namespace morvex::executor::command {

std::optional<types::kv_branch::KvBatchPut> read_canonical_kv_batch_put(std::string_view text);

}  // namespace morvex::executor::command
