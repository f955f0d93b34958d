// The Arrow schema a Parquet file carries in its key-value metadata under
// "ARROW:schema": an Arrow IPC schema message (continuation marker, length,
// the FlatBuffers `Message` whose header is the `Schema`), base64-encoded.
// Readers built on Arrow take field types from it that the Parquet schema
// alone cannot say, such as a fixed-size list's length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/columnar_error.h"
#include "columnar/data_type.h"
#include "core/result.h"

namespace morvex::columnar::ipc {

inline constexpr std::string_view kArrowSchemaKey = "ARROW:schema";

// The base64 text of the schema message for `schema`'s fields; schema-level
// metadata other than "ARROW:schema" itself goes into the message too.
std::string encode_arrow_schema(const Schema& schema);

// A field as the message describes it: its name, nullability, the tag of its
// type in Arrow's `Type` union and the parts of the type a Parquet schema
// cannot carry. Types this layer does not model keep only their tag.
struct ArrowFieldHint {
  std::string name;
  bool nullable = true;
  uint8_t type_tag = 0;
  int32_t list_size = 0;        // FixedSizeList
  TimeUnit unit = TimeUnit::microsecond;  // Timestamp, Time, Duration
  std::string timezone;         // Timestamp
  std::vector<ArrowFieldHint> children;
};

inline constexpr uint8_t kArrowTimeTag = 9;
inline constexpr uint8_t kArrowTimestampTag = 10;
inline constexpr uint8_t kArrowDurationTag = 18;
inline constexpr uint8_t kArrowFixedSizeListTag = 16;

// The top-level fields of a base64 "ARROW:schema" value; a value that is not
// a well-formed schema message is refused.
Result<std::vector<ArrowFieldHint>, ColumnarError> decode_arrow_schema(std::string_view text);

}  // namespace morvex::columnar::ipc
