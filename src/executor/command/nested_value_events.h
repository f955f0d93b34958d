// Quick-reader events that build a JSON value found inside a command.
//
// The general reader counts nesting from the command's own object; a value
// read alone would be counted from itself and so accept a container the
// general reader refuses. These events decline such a container before the
// builder takes it, given how many containers enclose the value. Values of
// one command read one after another share one budget of plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json_parser.h"

namespace morvex::executor::command {

class NestedValueEvents {
 public:
  explicit NestedValueEvents(size_t enclosing_containers, core::json::PlainBudget* shared = nullptr)
      : enclosing_(enclosing_containers), builder_(core::json::RunPacking::packed, shared) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool unsigned_integer(uint64_t value) { return builder_.unsigned_integer(value); }
  bool signed_integer(int64_t value) { return builder_.signed_integer(value); }
  bool floating(double value) { return builder_.floating(value); }
  bool string(std::string&& value) { return builder_.string(std::move(value)); }
  // A string or name without escapes is its own decoded text.
  bool plain_string(std::string_view text) { return builder_.string(std::string(text)); }
  bool plain_key(std::string_view name) { return builder_.key(std::string(name)); }
  bool key(std::string&& name) { return builder_.key(std::move(name)); }
  bool begin_object() { return room_for_container() && builder_.begin_object(); }
  bool begin_array() { return room_for_container() && builder_.begin_array(); }
  bool end_object() { return builder_.end_object(); }
  bool end_array() { return builder_.end_array(); }

  core::json::JsonContent take() { return builder_.take(); }

 private:
  bool room_for_container() const { return builder_.depth() + enclosing_ < core::json::kMaxDepth; }

  size_t enclosing_;
  // Packed as the general reader packs a command's content.
  core::json::ContentBuilder builder_;
};

}  // namespace morvex::executor::command
