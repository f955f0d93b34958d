// How deeply a value tree nests. A value that is stored inside a record is
// read back through the parser's depth limit, so writers bound the depth of
// what they accept by the levels the record adds above it.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>

namespace morvex::core::json {

// Open containers of the deepest value, the value itself counting 1; 0 for a
// scalar.
size_t nesting_depth(const nlohmann::json& value);

}  // namespace morvex::core::json
