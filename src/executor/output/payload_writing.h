// How every payload is written once for both writers: a payload's writer is a
// template over the writer type, instantiated with the compact text writer
// (host path, declaration order, no intermediate tree) and with the value-tree
// writer (IPC path), so both forms carry the same members by construction.
#pragma once

#include <concepts>

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"

namespace morvex::executor::output {

template <class W>
concept PayloadWriter = std::same_as<W, core::json::JsonWriter> || std::same_as<W, core::json::JsonTreeWriter>;

}  // namespace morvex::executor::output
