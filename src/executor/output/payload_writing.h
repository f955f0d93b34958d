// How every payload is written once for both writers: a payload's writer is a
// template over the writer type, instantiated with the compact text writer
// (host path, declaration order, no intermediate tree) and with the value-tree
// writer (IPC path). Records of other modules come with their own text writer
// and value-tree builder; `write_value` picks the one that fits. So both
// forms carry the same members by construction.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"

namespace morvex::executor::output {

template <class W>
concept PayloadWriter = std::same_as<W, core::json::JsonWriter> || std::same_as<W, core::json::JsonTreeWriter>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <PayloadWriter W, class T>
void write_value(W& writer, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    writer.boolean(value);
  } else if constexpr (std::same_as<T, uint64_t> || std::same_as<T, uint32_t>) {
    writer.unsigned_integer(value);
  } else if constexpr (std::same_as<T, std::string>) {
    writer.string(value);
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      write_value(writer, *value);
    } else {
      writer.null();
    }
  } else if constexpr (is_vector<T>::value) {
    writer.begin_array();
    for (const auto& element : value) write_value(writer, element);
    writer.end_array();
  } else if constexpr (requires { value.write_json(writer); }) {
    value.write_json(writer);  // a record of this module
  } else if constexpr (std::same_as<W, core::json::JsonWriter>) {
    value.serialize(writer);  // a record of another module: its own text writer
  } else {
    writer.value_tree(value.to_value_tree());
  }
}

// One member: its key and value.
template <PayloadWriter W, class T>
void put(W& writer, std::string_view key, const T& value) {
  writer.key(key);
  write_value(writer, value);
}

// An optional member that is left out, key and all, when absent.
template <PayloadWriter W, class T>
void put_unless_absent(W& writer, std::string_view key, const std::optional<T>& value) {
  if (value) put(writer, key, *value);
}

}  // namespace morvex::executor::output
