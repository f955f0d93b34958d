// The field kinds the inference wire records need beyond the JSON frame's
// own (core/json/field_kinds.h), in the same four-static shape:
//   F32Kind          any JSON number, narrowed to the nearest 32-bit float;
//                    written as the shortest text that reads back to the same
//                    float, in a value tree as its exact widening, non-finite as null
//   I32Kind          a whole number from -2^31 to 2^31 - 1 ("i32")
//   JsonValueKind    any JSON value, kept as a value tree and written back from it
//   LogitBiasKind    an object of decimal token ids to floats, held (and written)
//                    in ascending token-id order; a later repeat of an id wins
//   write_wire_fields<D>(writer, record)   a described record's members alone,
//                    for tagged records that write their tag first
#pragma once

#include <map>

#include "core/json/record_description.h"
#include "inference/wire/wire_record_reader.h"

namespace morvex::inference::wire {

struct F32Kind {
  static Result<float, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                      core::json::ContentSource) {
    return read_wire_f32(value);
  }
  template <class W>
  static void write(W& writer, float value) { writer.floating32(value); }
  static nlohmann::json tree(float value) {
    return std::isfinite(value) ? nlohmann::json(static_cast<double>(value)) : nlohmann::json();
  }
  static bool absent(float) { return false; }
  static float sample(uint64_t seed) { return static_cast<float>(seed) + 0.7f; }
};

Result<int32_t, core::json::JsonReadError> read_wire_i32(const core::json::JsonContent& value);

struct I32Kind {
  static Result<int32_t, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                        core::json::ContentSource) {
    return read_wire_i32(value);
  }
  template <class W>
  static void write(W& writer, int32_t value) { writer.signed_integer(value); }
  static nlohmann::json tree(int32_t value) { return value; }
  static bool absent(int32_t) { return false; }
  static int32_t sample(uint64_t seed) { return -static_cast<int32_t>(seed % 1000) - 1; }
};

struct JsonValueKind {
  static Result<nlohmann::json, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                               core::json::ContentSource) {
    return core::json::to_value_tree(value);
  }
  template <class W>
  static void write(W& writer, const nlohmann::json& value) { writer.value_tree(value); }
  static nlohmann::json tree(const nlohmann::json& value) { return value; }
  static bool absent(const nlohmann::json&) { return false; }
  static nlohmann::json sample(uint64_t seed) { return nlohmann::json{{"type", "object"}, {"n", seed}}; }
};

using LogitBias = std::map<uint32_t, float>;

Result<LogitBias, core::json::JsonReadError> read_logit_bias(const core::json::JsonContent& value);

struct LogitBiasKind {
  static Result<LogitBias, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                          core::json::ContentSource) {
    return read_logit_bias(value);
  }
  template <class W>
  static void write(W& writer, const LogitBias& bias) {
    writer.begin_object();
    for (const auto& [token, value] : bias) {
      writer.key(std::to_string(token));
      writer.floating32(value);
    }
    writer.end_object();
  }
  static nlohmann::json tree(const LogitBias& bias) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [token, value] : bias) object[std::to_string(token)] = F32Kind::tree(value);
    return object;
  }
  static bool absent(const LogitBias&) { return false; }
  static LogitBias sample(uint64_t seed) { return {{static_cast<uint32_t>(seed + 10), -100.0f}, {7, 2.5f}}; }
};

template <const auto& D, class W>
void write_wire_fields(W& writer, const typename std::remove_cvref_t<decltype(D)>::record_type& record) {
  std::apply(
      [&](const auto&... f) {
        auto write_one = [&](const auto& field) {
          using Kind = typename std::remove_cvref_t<decltype(field)>::kind;
          const auto& member = record.*field.member;
          if (field.has(core::json::left_out) && Kind::absent(member)) return;
          writer.key(field.name);
          Kind::write(writer, member);
        };
        (write_one(f), ...);
      },
      D.fields);
}

}  // namespace morvex::inference::wire
