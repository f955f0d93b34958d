// The typed value a metadata filter condition compares with: null, a
// boolean, a number (64-bit float) or a string. Adjacently tagged on the
// wire: {"type":"number","value":2.5}, the null kind as {"type":"null"}
// without a value; read also as the pair [tag, content], the tag a name or a
// variant index 0 to 3. Read from buffered content only. The reader is its
// own (a field kind of the frame): the tag and the value may come in either
// order, and the null kind takes no value.
//
// API:
//   VectorScalar::null() / boolean(b) / number(x) / string(s)
//   scalar.kind() / as_bool() / as_number() / as_string()
//   read_vector_scalar(content)      the scalar or the reader's message
//   scalar.serialize(writer)         tag first; writer: JsonWriter or JsonTreeWriter
//   VectorScalarKind                 the field kind a described record names for a scalar member
#pragma once

#include <variant>

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::vector_input {

class VectorScalar {
 public:
  enum class Kind : uint8_t { null, boolean, number, string };

  static VectorScalar null() { return VectorScalar(Value()); }
  static VectorScalar boolean(bool value) { return VectorScalar(Value(value)); }
  static VectorScalar number(double value) { return VectorScalar(Value(value)); }
  static VectorScalar string(std::string value) { return VectorScalar(Value(std::move(value))); }

  VectorScalar() = default;

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // Each only for its own kind.
  bool as_bool() const { return std::get<bool>(value_); }
  double as_number() const { return std::get<double>(value_); }
  const std::string& as_string() const { return std::get<std::string>(value_); }

  void serialize(core::json::JsonWriter& writer) const;
  void serialize(core::json::JsonTreeWriter& writer) const;

  friend bool operator==(const VectorScalar&, const VectorScalar&) = default;

 private:
  using Value = std::variant<std::monostate, bool, double, std::string>;
  explicit VectorScalar(Value value) : value_(std::move(value)) {}

  Value value_;
};

Result<VectorScalar, core::json::JsonReadError> read_vector_scalar(const core::json::JsonContent& content);

struct VectorScalarKind {
  static Result<VectorScalar, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                              core::json::ContentSource) {
    return read_vector_scalar(value);
  }
  template <class W>
  static void write(W& writer, const VectorScalar& scalar) { scalar.serialize(writer); }
  static nlohmann::json tree(const VectorScalar& scalar);
  static bool absent(const VectorScalar&) { return false; }
  static VectorScalar sample(uint64_t seed);  // each kind in turn
};

}  // namespace morvex::executor::types::vector_input
