// GraphDeletePolicy: what happens to the nodes bound to an entity once that
// entity is gone: delete them with their edges, unbind them, or leave them.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvex::engine::data::graph {

enum class GraphDeletePolicy : uint8_t { Cascade = 0, Detach = 1, KeepDangling = 2 };

// "cascade", "detach", "keep_dangling".
std::string_view name(GraphDeletePolicy policy);

}  // namespace morvex::engine::data::graph
