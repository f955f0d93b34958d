// Value readers shared by the command body readers: the bound field of a
// body (see core/json/record_reader.h) turned into the record's member, with
// the standard messages, and the per-field value checks that let a body
// report a bad value where it stands. The binder gives an optional field that
// is missing or null no value; the few optional fields whose null is a type
// error (`force`, `strategy`) are refused by their value check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::command {

inline Result<std::optional<std::string>, core::json::JsonReadError> optional_text(const core::json::JsonContent* value) {
  if (value == nullptr) return std::optional<std::string>();
  MORVEX_ASSIGN_OR_RETURN(auto text, core::json::read_string(*value));
  return std::optional<std::string>(std::move(text));
}

inline Result<std::optional<uint64_t>, core::json::JsonReadError> optional_u64(const core::json::JsonContent* value) {
  if (value == nullptr) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(auto number, core::json::read_u64(*value));
  return std::optional<uint64_t>(number);
}

// One field's value check, run on each value where it stands.
using ValueCheck = Result<void, core::json::JsonReadError> (*)(const core::json::JsonContent&);

template <auto Reader>
Result<void, core::json::JsonReadError> check_value(const core::json::JsonContent& value) {
  auto read = Reader(value);
  if (!read) return std::unexpected(std::move(read).error());
  return {};
}

template <auto Reader>
Result<void, core::json::JsonReadError> check_optional_value(const core::json::JsonContent& value) {
  if (value.is_null()) return {};
  return check_value<Reader>(value);
}

// Runs `read`, a body reader whose binder checks keys and lengths before any
// value is read, so that a bad value is still reported where it stands: the
// entries (or declared elements) before the first unknown key, repeated key
// or surplus element are checked in order with `checks` (one per field)
// first; the shape errors and missing fields come after.
template <class Reader>
auto read_in_body_order(const core::json::JsonContent& body, std::span<const core::json::FieldSpec> fields,
                        std::span<const ValueCheck> checks, Reader read) -> decltype(read(body)) {
  using core::json::JsonContent;
  if (body.kind == JsonContent::Kind::sequence) {
    for (size_t at = 0; at < body.items.size() && at < checks.size(); ++at) {
      auto checked = checks[at](body.items[at]);
      if (!checked) return std::unexpected(std::move(checked).error());
    }
  } else if (body.kind == JsonContent::Kind::map) {
    std::vector<bool> given(fields.size(), false);
    for (const auto& entry : body.entries) {
      size_t field = 0;
      while (field < fields.size() && fields[field].name != entry.key) ++field;
      if (field == fields.size() || given[field]) break;  // the reader reports it
      given[field] = true;
      auto checked = checks[field](entry.value);
      if (!checked) return std::unexpected(std::move(checked).error());
    }
  }
  return read(body);
}

}  // namespace morvex::executor::command
