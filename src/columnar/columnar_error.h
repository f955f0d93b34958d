// The error of the columnar layer: a kind the caller may branch on and the
// text that says what was wrong with the file or the request. The executor
// wraps the text into its own messages ("failed to read CSV batch: {}").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace morvex::columnar {

enum class ColumnarErrorKind : uint8_t {
  io,           // the operating system refused a file operation
  malformed,    // the bytes do not follow the format
  unsupported,  // a valid feature of the format that this layer does not read
  invalid,      // a request that does not fit the data (wrong type, wrong length)
};

std::string_view name(ColumnarErrorKind kind);

class ColumnarError {
 public:
  ColumnarError(ColumnarErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ColumnarErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  friend bool operator==(const ColumnarError&, const ColumnarError&) = default;

 private:
  ColumnarErrorKind kind_;
  std::string message_;
};

inline ColumnarError malformed(std::string message) { return {ColumnarErrorKind::malformed, std::move(message)}; }
inline ColumnarError unsupported(std::string message) { return {ColumnarErrorKind::unsupported, std::move(message)}; }
inline ColumnarError invalid(std::string message) { return {ColumnarErrorKind::invalid, std::move(message)}; }

// A file that names one column twice, of which only one could be kept, is
// refused (kind malformed): "{where} names the column '{name}' twice{at};
// every column needs a name of its own".
ColumnarError repeated_column(std::string_view where, std::string_view name, std::string_view at = {});
// The same for the fields `repeated` of a positional schema (a CSV header, a
// Parquet schema), their columns counted from 1: " (columns 2 and 3)".
ColumnarError repeated_column(std::string_view where, std::string_view name, std::pair<size_t, size_t> repeated);
// A struct that names one member twice, refused alike, its fields counted
// from 1: "{where} names the field '{name}' twice in the struct column
// '{column}' (fields 1 and 2); every field of a struct needs a name of its
// own", or "in the structs of the list column '{column}'" for a list's items.
ColumnarError repeated_member(std::string_view where, std::string_view column, bool list_items, std::string_view name,
                              std::pair<size_t, size_t> repeated);

}  // namespace morvex::columnar
