#include "core/json/json_tree_writer.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace morvex::core::json {

JsonTreeWriter::JsonTreeWriter() : root_(std::make_unique<nlohmann::json>()) {}
JsonTreeWriter::~JsonTreeWriter() = default;

nlohmann::json JsonTreeWriter::take() {
  open_.clear();
  return std::move(*root_);
}

nlohmann::json& JsonTreeWriter::place(nlohmann::json value) {
  if (open_.empty()) {
    *root_ = std::move(value);
    return *root_;
  }
  nlohmann::json& container = *open_.back();
  if (container.is_array()) {
    container.push_back(std::move(value));
    return container.back();
  }
  nlohmann::json& slot = container[pending_key_];
  slot = std::move(value);
  return slot;
}

void JsonTreeWriter::begin_object() { open_.push_back(&place(nlohmann::json::object())); }
void JsonTreeWriter::begin_array() { open_.push_back(&place(nlohmann::json::array())); }
void JsonTreeWriter::end_object() {
  if (!open_.empty()) open_.pop_back();
}
void JsonTreeWriter::end_array() {
  if (!open_.empty()) open_.pop_back();
}
void JsonTreeWriter::key(std::string_view name) { pending_key_.assign(name); }

void JsonTreeWriter::null() { place(nullptr); }
void JsonTreeWriter::boolean(bool value) { place(value); }
void JsonTreeWriter::unsigned_integer(uint64_t value) { place(value); }
void JsonTreeWriter::signed_integer(int64_t value) { place(value); }
// NaN and infinities become null, as the text writer writes them.
void JsonTreeWriter::floating(double value) { std::isfinite(value) ? void(place(value)) : null(); }
// A tree holds every number as a 64-bit float, so a 32-bit float is widened
// exactly: the tree renders 0.1f as 0.10000000149011612 while the compact
// text writer, which keeps the float's own width, writes 0.1. Both read back
// to the same 32-bit value.
void JsonTreeWriter::floating32(float value) { floating(static_cast<double>(value)); }
void JsonTreeWriter::string(std::string_view value) { place(std::string(value)); }
void JsonTreeWriter::value_tree(nlohmann::json value) { place(std::move(value)); }

}  // namespace morvex::core::json
