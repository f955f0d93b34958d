// The concurrency caps of table rewrites, read from the environment:
// MORVEX_COMPACTION_LANES caps the concurrent compaction and materialization
// tasks of a durable runtime, MORVEX_SUBCOMPACTIONS the parallel
// subcompactions of one compaction.
//
// Each value is an unsigned decimal (an optional leading "+", then digits
// only); unset, empty, malformed or out-of-range text gives the default
// (4 lanes, 1 subcompaction), 0 gives 1, and there is no upper limit.
// Safe from any thread; read on every call.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace morvex::storage::lifecycle {

inline constexpr size_t kDefaultCompactionLanes = 4;
inline constexpr size_t kDefaultSubcompactions = 1;

size_t compaction_lane_cap();
size_t subcompaction_cap();

// The parsing rule alone: the cap `text` gives, or `fallback` when absent or malformed.
size_t parse_cap(std::optional<std::string_view> text, size_t fallback);

}  // namespace morvex::storage::lifecycle
