// TableRuntimeError: the one error of the table engine, and bounded_hex_bytes,
// the rule by which key bytes appear in its messages (long keys are cut so a
// message stays readable). Layers above wrap this error as their source.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "core/layer_error.h"
#include "storage/format/format_error.h"

namespace morvex::storage::table {

// Lower-case hex of at most the first 16 bytes, then "...(<len> bytes)" when
// longer; empty for empty input.
std::string bounded_hex_bytes(std::span<const uint8_t> bytes);

// Immutable once made: the kind inline, every field in one shared block
// (none for a kind without fields), so a copy is a reference-count increment.
class TableRuntimeError {
 public:
  enum class Kind : uint8_t {
    OutputSinkFailed,
    InvalidConfig,
    InvalidRowOrder,
    DuplicateInternalKey,
    InvalidRange,
    BuildFormat,
    DecodeFormat,
    SourceRead,
    Cache,
    CompactionPolicy,
    LazyMaterializationDenied,
  };

  static TableRuntimeError output_sink_failed();
  static TableRuntimeError invalid_config(std::string_view field, std::string_view reason);
  static TableRuntimeError invalid_row_order(std::vector<uint8_t> previous, std::vector<uint8_t> current);
  static TableRuntimeError duplicate_internal_key(std::vector<uint8_t> key);
  static TableRuntimeError invalid_range(std::string_view field);
  static TableRuntimeError build_format(format::FormatError source);
  static TableRuntimeError decode_format(format::FormatError source);
  static TableRuntimeError source_read(std::string_view reason,
                                       std::shared_ptr<const core::LowerLayerError> source = nullptr);
  static TableRuntimeError cache(std::string_view reason);
  static TableRuntimeError compaction_policy(std::string_view reason);
  static TableRuntimeError lazy_materialization_denied(std::string_view reason);

  Kind kind() const { return error_.kind(); }
  // `field` of InvalidConfig and InvalidRange; empty otherwise.
  std::string_view field() const;
  // `reason` of InvalidConfig, SourceRead, Cache, CompactionPolicy, LazyMaterializationDenied.
  std::string_view reason() const;
  // `previous` of InvalidRowOrder, `key` of DuplicateInternalKey; empty otherwise.
  std::span<const uint8_t> key() const;
  std::span<const uint8_t> previous() const { return key(); }
  // `current` of InvalidRowOrder; empty otherwise.
  std::span<const uint8_t> current() const;
  // The wrapped codec error of BuildFormat and DecodeFormat, else null.
  const format::FormatError* format_source() const;
  // The attached lower-layer error of SourceRead, else null.
  const std::shared_ptr<const core::LowerLayerError>& attached_source() const;
  // The message of the error's source, if it has one.
  std::string source_message() const;

  std::string to_string() const;
  std::string debug_string() const;

  bool operator==(const TableRuntimeError& other) const;

 private:
  struct Payload;
  using Shared = core::SharedErrorPayload<Kind, Payload>;
  explicit TableRuntimeError(Shared error) : error_(std::move(error)) {}
  const Payload& payload() const;

  Shared error_;
};

std::string_view name(TableRuntimeError::Kind kind);
inline std::string to_string(const TableRuntimeError& e) { return e.to_string(); }
inline std::string debug_string(const TableRuntimeError& e) { return e.debug_string(); }

}  // namespace morvex::storage::table
