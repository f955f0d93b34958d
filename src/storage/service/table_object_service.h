// TableObjectService: the durable object service of the immutable table files
// `tables/<branch-id>/l<level>/<identity>`. It publishes a table once
// (create-only, after decoding the whole image, so nothing unreadable becomes
// visible; or on its builder's facts for a caller that proves the stored rows
// itself before referencing them), opens lazy readers over stored tables through the shared block
// cache and checks them against the facts the caller expects, compares a
// stored object with expected bytes, and lists the table inventory.
//
// Holds only shared thread-safe parts (the backend handle and the block
// cache); any thread may call it, and it takes no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "core/layer_error.h"
#include "core/result.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/publish_outcome.h"
#include "storage/format/format_error.h"
#include "storage/layout.h"
#include "storage/object.h"
#include "storage/service/table_object_byte_source.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_block_cache.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::service {

// What a publish reports and what an open is checked against.
struct TableObjectFacts {
  ObjectName object;
  uint64_t byte_count = 0;
  uint64_t row_count = 0;
  uint64_t commit_min = 0;
  uint64_t commit_max = 0;
  uint32_t data_block_count = 0;

  bool operator==(const TableObjectFacts&) const = default;
};

std::string debug_string(const TableObjectFacts& facts);

class TableObjectServiceError : public core::ErrorSourceLookup<TableObjectServiceError> {
 public:
  enum class Kind : uint8_t { Layout, List, Metadata, Decode, Publish, InvalidPublishMetadata };

  static TableObjectServiceError layout(LayoutError source);
  static TableObjectServiceError list(const ObjectPrefix& prefix, backend::BackendError source);
  static TableObjectServiceError metadata(const ObjectName& object, backend::BackendError source);
  static TableObjectServiceError decode(const ObjectName& object, format::FormatError source);
  static TableObjectServiceError publish(const ObjectName& object, backend::PublishError source);
  static TableObjectServiceError invalid_publish_metadata(const ObjectName& object, std::string_view field);

  Kind kind() const { return error_.kind(); }
  // The object name (List: the prefix) as text; empty for Layout.
  const std::string& object() const { return error_.payload().object; }
  // InvalidPublishMetadata.
  std::string_view field() const { return error_.payload().field; }
  // The lower layer's error, monostate for InvalidPublishMetadata; `source_as<E>()`
  // (core::ErrorSourceLookup) gives the alternative E, when it is the one held.
  using Source =
      std::variant<std::monostate, LayoutError, backend::BackendError, format::FormatError, backend::PublishError>;
  const Source& source() const { return error_.payload().source; }

  // "failed to build table object name: {}", "failed to list immutable table
  // objects under {}: {}", "failed to read immutable table object metadata
  // {}: {}", "failed to decode immutable table object {}: {}", "failed to
  // publish immutable table object {}: {}", "immutable table object {} has
  // invalid publish metadata {}".
  std::string to_string() const;
  std::string debug_string() const;

 private:
  struct Detail {
    std::string object;
    std::string_view field;
    Source source;
  };
  TableObjectServiceError(Kind kind, Detail detail) : error_(kind, std::move(detail)) {}

  core::SharedErrorPayload<Kind, Detail> error_;
};

std::string_view name(TableObjectServiceError::Kind kind);
inline std::string to_string(const TableObjectServiceError& e) { return e.to_string(); }
inline std::string debug_string(const TableObjectServiceError& e) { return e.debug_string(); }

// The backend must read ranges; the count must be nonzero; with object
// metadata the stored size must equal it (FactMismatch "byte_count").
Result<void, TableObjectReadError> validate_table_object_source(const backend::Backend& backend,
                                                                const ObjectName& name, uint64_t byte_count);

// durable_publish, then durable_sync; the first missing one is Publish with
// an Unsupported publish error naming it.
Result<void, TableObjectServiceError> require_durable_publish_capabilities(const backend::Backend& backend,
                                                                           const ObjectName& name);

// A reader's error: the byte source's own TableObjectReadError when the
// failure was a source read carrying one, Table otherwise.
TableObjectReadError table_object_open_error(const ObjectName& name, const table::TableRuntimeError& error);

class TableObjectService {
 public:
  explicit TableObjectService(backend::BackendHandle backend,
                              std::shared_ptr<table::TableBlockCache> block_cache = nullptr)
      : backend_(std::move(backend)),
        block_cache_(std::move(block_cache)),
        read_handles_(std::make_shared<TableReadHandles>(backend_, TableReadHandles::kDefaultCapacity)) {}

  const backend::BackendHandle& backend() const { return backend_; }
  const std::shared_ptr<table::TableBlockCache>& block_cache() const { return block_cache_; }

  // The same service over `cache`, in place of any previous one.
  TableObjectService with_block_cache(std::shared_ptr<table::TableBlockCache> cache) const {
    TableObjectService service(backend_, std::move(cache));
    service.read_handles_ = read_handles_;
    return service;
  }
  // Open read handles held for this service's readers.
  size_t held_read_handle_count() const { return read_handles_->held_count(); }

  // Create-only: an existing object of that name fails as Publish and stays unchanged.
  Result<TableObjectFacts, TableObjectServiceError> publish_create(const core::BranchId& branch, uint32_t level,
                                                                   const table::TableIdentity& identity,
                                                                   format::ByteSpan bytes) const;
  // Create-only, like publish_create, for an image its builder just encoded:
  // the facts are the builder's (`built`), so the image is not decoded again.
  // The caller must prove the stored rows before anything references the table.
  Result<TableObjectFacts, TableObjectServiceError> publish_built(const core::BranchId& branch, uint32_t level,
                                                                  const table::TableIdentity& identity,
                                                                  format::ByteSpan bytes,
                                                                  const table::TableRuntimeFacts& built) const;
  // A lazy reader: only metadata ranges are read now, data blocks on demand.
  Result<table::ImmutableTableReader, TableObjectReadError> open_reader(const table::TableIdentity& identity,
                                                                        const TableObjectFacts& expected,
                                                                        bool skip_bloom_build,
                                                                        bool deny_full_materialization) const;
  Result<void, TableObjectReadError> require_exact_bytes(const TableObjectFacts& expected,
                                                         format::ByteSpan bytes) const;
  Result<bool, TableObjectServiceError> object_exists(const ObjectName& name) const;
  // (name, size) of every object under "tables/", in name order; objects gone
  // since the listing are left out.
  Result<std::vector<std::pair<ObjectName, uint64_t>>, TableObjectServiceError> list_inventory() const;
  uint64_t block_cache_resident_bytes() const;

 private:
  // The create-only write and the check of what the backend reported.
  Result<void, TableObjectServiceError> store_created(const ObjectName& name, format::ByteSpan bytes) const;

  backend::BackendHandle backend_;
  std::shared_ptr<table::TableBlockCache> block_cache_;
  // Shared by copies; readers hold it weakly, so the handles close with the
  // last copy of the service.
  std::shared_ptr<TableReadHandles> read_handles_;
};

}  // namespace morvex::storage::service
