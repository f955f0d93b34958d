// Publishing, opening, checking and listing immutable table objects.
#include "storage/service/table_object_service.h"

#include <algorithm>

#include "core/enum_names.h"
#include "storage/format/table/immutable_table.h"
#include "storage/service/object_publisher.h"

namespace morvex::storage::service {

using backend::BackendCapability;
using backend::BackendErrorKind;

// Publishes, opens, compares and lists immutable table objects, and builds the errors for those
// steps. A publish builds the name, checks the backend's capabilities, stores create-only and
// returns a facts record; opening takes such a record back, checks the stored object, opens a lazy
// reader over a byte source and compares the reader's facts with the record. Publishing and
// inventory fail with TableObjectServiceError, while opening and byte comparison fail with
// TableObjectReadError.
std::string debug_string(const TableObjectFacts& f) {
  return "TableObjectFacts { object: " + storage::debug_string(f.object) +
         ", byte_count: " + std::to_string(f.byte_count) + ", row_count: " + std::to_string(f.row_count) +
         ", commit_min: " + std::to_string(f.commit_min) + ", commit_max: " + std::to_string(f.commit_max) +
         ", data_block_count: " + std::to_string(f.data_block_count) + " }";
}

constexpr core::EnumName<TableObjectServiceError::Kind> kTableObjectServiceErrorKindNames[] = {
    {TableObjectServiceError::Kind::Layout, "Layout"},
    {TableObjectServiceError::Kind::List, "List"},
    {TableObjectServiceError::Kind::Metadata, "Metadata"},
    {TableObjectServiceError::Kind::Decode, "Decode"},
    {TableObjectServiceError::Kind::Publish, "Publish"},
    {TableObjectServiceError::Kind::InvalidPublishMetadata, "InvalidPublishMetadata"},
};
std::string_view name(TableObjectServiceError::Kind kind) {
  return core::enum_name(kTableObjectServiceErrorKindNames, kind, "Unknown");
}

TableObjectServiceError TableObjectServiceError::layout(LayoutError source) {
  // The object text stays empty, because the name is the very thing that could not be built.
  return TableObjectServiceError(Kind::Layout, Detail{{}, {}, std::move(source)});
}
TableObjectServiceError TableObjectServiceError::list(const ObjectPrefix& prefix, backend::BackendError source) {
  // The object slot holds the prefix text here, so the message names the prefix that was listed.
  return TableObjectServiceError(Kind::List, Detail{prefix.text(), {}, std::move(source)});
}
TableObjectServiceError TableObjectServiceError::metadata(const ObjectName& object, backend::BackendError source) {
  return TableObjectServiceError(Kind::Metadata, Detail{object.text(), {}, std::move(source)});
}
TableObjectServiceError TableObjectServiceError::decode(const ObjectName& object, format::FormatError source) {
  return TableObjectServiceError(Kind::Decode, Detail{object.text(), {}, source});
}
TableObjectServiceError TableObjectServiceError::publish(const ObjectName& object, backend::PublishError source) {
  return TableObjectServiceError(Kind::Publish, Detail{object.text(), {}, std::move(source)});
}
TableObjectServiceError TableObjectServiceError::invalid_publish_metadata(const ObjectName& object,
                                                                          std::string_view field) {
  // No lower-layer error exists in this case; the field name alone says what was wrong, and the
  // source stays monostate.
  return TableObjectServiceError(Kind::InvalidPublishMetadata, Detail{object.text(), field, {}});
}

namespace {

std::string table_object_source_text(const std::variant<std::monostate, LayoutError, backend::BackendError,
                                                        format::FormatError, backend::PublishError>& source) {
  return std::visit(
      [](const auto& e) -> std::string {
        // std::monostate has no to_string, so it needs its own compile-time branch; the other
        // alternatives share the second one.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return {};
        } else {
          return e.to_string();
        }
      },
      source);
}

}  // namespace

std::string TableObjectServiceError::to_string() const {
  const std::string& obj = error_.payload().object;
  // Taken before the switch for every kind; it is empty when the source is monostate, and the
  // metadata message does not use it.
  const std::string src = table_object_source_text(error_.payload().source);
  switch (kind()) {
    case Kind::Layout: return "failed to build table object name: " + src;
    case Kind::List: return "failed to list immutable table objects under " + obj + ": " + src;
    case Kind::Metadata: return "failed to read immutable table object metadata " + obj + ": " + src;
    case Kind::Decode: return "failed to decode immutable table object " + obj + ": " + src;
    case Kind::Publish: return "failed to publish immutable table object " + obj + ": " + src;
    case Kind::InvalidPublishMetadata:
      return "immutable table object " + obj + " has invalid publish metadata " + std::string(error_.payload().field);
  }
  return "table object service error";
}

std::string TableObjectServiceError::debug_string() const {
  std::string out = "TableObjectServiceError::" + std::string(name(kind())) +
                    " { object: " + backend::debug_quote(error_.payload().object);
  if (!error_.payload().field.empty()) out += ", field: " + backend::debug_quote(error_.payload().field);
  // The source is added in its plain text form, not its debug form, and is left out when there is
  // none.
  if (!std::holds_alternative<std::monostate>(error_.payload().source))
    out += ", source: " + table_object_source_text(error_.payload().source);
  return out + " }";
}

// Checks that an object can be read in ranges and has the expected size, before a reader or a
// comparison relies on it. The size check needs the ObjectMetadata capability; on a backend
// without it this succeeds without having looked at the object at all, and a missing object shows
// up only at the first read.
Result<void, TableObjectReadError> validate_table_object_source(const backend::Backend& backend,
                                                                const ObjectName& name, uint64_t byte_count) {
  const backend::BackendCapabilities capabilities = backend.capabilities();
  if (!capabilities.contains(BackendCapability::ReadRange)) {
    return std::unexpected(TableObjectReadError::unsupported_capability(name, BackendCapability::ReadRange));
  }
  // Refused before the backend is asked about the object. require_exact_bytes relies on this,
  // since its slice loop would not run once for an empty image.
  if (byte_count == 0) {
    return std::unexpected(TableObjectReadError::source(name, "table object byte count is zero"));
  }
  if (capabilities.contains(BackendCapability::ObjectMetadata)) {
    auto metadata = backend.object_metadata(name);
    if (!metadata) return std::unexpected(TableObjectReadError::backend(name, std::move(metadata).error()));
    if (metadata->size_bytes != byte_count) {
      return std::unexpected(TableObjectReadError::fact_mismatch(name, "byte_count"));
    }
  }
  return {};
}

// Turns a missing capability into the same Publish error that a failed publish gives, with the
// failure kind Unsupported, so callers handle one shape. DurablePublish is tested first: a backend
// lacking both is reported as lacking DurablePublish.
Result<void, TableObjectServiceError> require_durable_publish_capabilities(const backend::Backend& backend,
                                                                           const ObjectName& name) {
  const backend::BackendCapabilities capabilities = backend.capabilities();
  for (const BackendCapability required : {BackendCapability::DurablePublish, BackendCapability::DurableSync}) {
    if (!capabilities.contains(required)) {
      return std::unexpected(TableObjectServiceError::publish(
          name, backend::PublishError(name, backend::BackendError::unsupported(required),
                                      backend::PublishFailureKind::Unsupported)));
    }
  }
  return {};
}

// Undoes the wrapping done by the byte source. If a range read came back short while the table was
// being opened, the caller gets that Source error itself and not a Table error around it.
TableObjectReadError table_object_open_error(const ObjectName& name, const table::TableRuntimeError& error) {
  if (error.kind() == table::TableRuntimeError::Kind::SourceRead) {
    // The cast gives null both when nothing is attached and when the attached error has another
    // type; either way the error falls through and is wrapped as Kind::Table.
    if (const auto* inner = dynamic_cast<const TableObjectReadError*>(error.attached_source().get())) {
      return *inner;
    }
  }
  return TableObjectReadError::table(name, error);
}

namespace table_object_service {

Result<ObjectName, TableObjectServiceError> publish_name(const core::BranchId& branch, uint32_t level,
                                                         const table::TableIdentity& identity) {
  auto built = ObjectLayout::table_object(core::to_string(branch), level, identity.str());
  if (!built) return std::unexpected(TableObjectServiceError::layout(std::move(built).error()));
  return std::move(*built);
}

}  // namespace table_object_service

// The store step shared by both publish paths. CreateOnly asks the backend not to replace an
// object that already has this name.
Result<void, TableObjectServiceError> TableObjectService::store_created(const ObjectName& name,
                                                                        format::ByteSpan bytes) const {
  auto outcome = ObjectPublisher::publish_durable(backend_, name, bytes, backend::PublishMode::CreateOnly);
  if (!outcome) return std::unexpected(TableObjectServiceError::publish(name, std::move(outcome).error()));
  // The backend has already reported success at this point, so an InvalidPublishMetadata error
  // does not mean that nothing was stored: the object may exist under its name.
  if (auto checked = validate_publish_outcome(name, bytes.size(), *outcome); !checked) {
    return std::unexpected(TableObjectServiceError::invalid_publish_metadata(name, checked.error().field));
  }
  return {};
}

// Publishes bytes the caller vouches for nothing about: the returned facts are taken from the
// decoded image, and bytes that do not decode are never handed to the backend.
Result<TableObjectFacts, TableObjectServiceError> TableObjectService::publish_create(
    const core::BranchId& branch, uint32_t level, const table::TableIdentity& identity, format::ByteSpan bytes) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, table_object_service::publish_name(branch, level, identity));
  MORVEX_TRY(require_durable_publish_capabilities(backend_, name));
  // The whole image must decode before it may become visible.
  auto table = format::table::decode_immutable_table(bytes);
  if (!table) return std::unexpected(TableObjectServiceError::decode(name, table.error()));
  MORVEX_TRY(store_created(name, bytes));
  // A reference into `table`, which lives until the facts have been copied out below.
  const auto& properties = table->properties;
  return TableObjectFacts{std::move(name),         bytes.size(),           properties.row_count(),
                          properties.commit_min(), properties.commit_max(), table->data_block_count};
}

// Publishes without decoding, which spares a pass over the whole image. The row, commit and block
// facts are copied from `built` unchecked, so the caller must pass the facts of exactly these
// bytes. Facts that do not match the stored table make a later open_reader fail with FactMismatch.
Result<TableObjectFacts, TableObjectServiceError> TableObjectService::publish_built(
    const core::BranchId& branch, uint32_t level, const table::TableIdentity& identity, format::ByteSpan bytes,
    const table::TableRuntimeFacts& built) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, table_object_service::publish_name(branch, level, identity));
  MORVEX_TRY(require_durable_publish_capabilities(backend_, name));
  MORVEX_TRY(store_created(name, bytes));
  return TableObjectFacts{std::move(name),     bytes.size(),       built.row_count(),
                          built.commit_min(),  built.commit_max(), built.data_block_count()};
}

Result<table::ImmutableTableReader, TableObjectReadError> TableObjectService::open_reader(
    const table::TableIdentity& identity, const TableObjectFacts& expected, bool skip_bloom_build,
    bool deny_full_materialization) const {
  const ObjectName& name = expected.object;
  // Run before the reader is built, so a missing capability or a wrong size is reported as such
  // and not as a table that fails to open.
  MORVEX_TRY(validate_table_object_source(backend_, name, expected.byte_count));
  // The source owns its own copy of the backend handle, so it does not depend on this service
  // staying alive. The read handles are held only weakly, and once they are gone its reads go by
  // name.
  auto source = std::make_shared<const TableObjectByteSource>(std::make_shared<const backend::BackendHandle>(backend_),
                                                              name, expected.byte_count, read_handles_);
  auto reader = table::ImmutableTableReader::open_source(identity, std::move(source), skip_bloom_build,
                                                         deny_full_materialization);
  if (!reader) return std::unexpected(table_object_open_error(name, reader.error()));
  // Attaching the cache consumes the reader and gives back a new result, which can fail in turn
  // and so is tested again before use.
  if (block_cache_) {
    reader = table::ImmutableTableReader::with_block_cache(std::move(*reader), block_cache_);
    if (!reader) return std::unexpected(table_object_open_error(name, reader.error()));
  }
  const table::TableRuntimeFacts& facts = reader->facts();
  // The order of the rows decides which field is reported: if both the row count and commit_max
  // differ, the error names "row_count". An object of the right size can still hold a different
  // table, which the rows after the first can reveal.
  const std::pair<bool, std::string_view> checks[] = {
      {facts.byte_count() == expected.byte_count, "byte_count"},
      {facts.row_count() == expected.row_count, "row_count"},
      {facts.data_block_count() == expected.data_block_count, "data_block_count"},
      {facts.commit_min() == expected.commit_min, "commit_min"},
      {facts.commit_max() == expected.commit_max, "commit_max"},
  };
  for (const auto& [equal, field] : checks) {
    if (!equal) return std::unexpected(TableObjectReadError::fact_mismatch(name, field));
  }
  return std::move(*reader);
}

Result<void, TableObjectReadError> TableObjectService::require_exact_bytes(const TableObjectFacts& expected,
                                                                           format::ByteSpan bytes) const {
  const ObjectName& name = expected.object;
  // Compared in memory first, so a size mismatch costs no backend call. It also makes the byte
  // count checked below that of both the image and the facts.
  if (bytes.size() != expected.byte_count) {
    return std::unexpected(TableObjectReadError::fact_mismatch(name, "byte_count"));
  }
  MORVEX_TRY(validate_table_object_source(backend_, name, bytes.size()));
  // Compared a slice at a time: the check holds one slice of the stored
  // object, never a second whole copy of a table that may be tens of MiB.
  constexpr uint64_t kSliceBytes = uint64_t{1} << 20;
  // Each step reads at most 1 MiB, and the last one only what is left: an image of 2.5 MiB is
  // compared in slices of 1, 1 and 0.5 MiB.
  for (uint64_t offset = 0; offset < bytes.size(); offset += kSliceBytes) {
    const uint64_t length = std::min<uint64_t>(kSliceBytes, bytes.size() - offset);
    auto stored = backend_.read_range_block(name, offset, length);
    if (!stored) return std::unexpected(TableObjectReadError::backend(name, std::move(stored).error()));
    if (stored->size() < length) {
      return std::unexpected(TableObjectReadError::source(name, "short table object range read"));
    }
    if (stored->size() > length) {
      return std::unexpected(TableObjectReadError::source(name, "long table object range read"));
    }
    // Must follow both size checks. This form of std::equal takes its length from the stored slice
    // alone, so a slice that is too long would read past the end of `bytes`, and one that is too
    // short would match on a prefix.
    if (!std::equal(stored->begin(), stored->end(), bytes.begin() + offset)) {
      return std::unexpected(TableObjectReadError::fact_mismatch(name, "bytes"));
    }
  }
  return {};
}

Result<bool, TableObjectServiceError> TableObjectService::object_exists(const ObjectName& name) const {
  auto metadata = backend_.object_metadata(name);
  if (metadata) return true;
  // Only NotFound means absent. Any other failure is returned as an error, so a backend that
  // cannot answer is not mistaken for a missing object.
  if (metadata.error().kind() == BackendErrorKind::NotFound) return false;
  return std::unexpected(TableObjectServiceError::metadata(name, std::move(metadata).error()));
}

// Pairs each object under the tables prefix with its size in bytes, in ascending name order. Names
// are not filtered by shape, so a branch's manifest appears beside the table data. The listing and
// the sizes come from separate backend calls, so the result is not a snapshot of a single moment.
Result<std::vector<std::pair<ObjectName, uint64_t>>, TableObjectServiceError> TableObjectService::list_inventory()
    const {
  auto prefix = object_prefix({family_word(ObjectFamily::Tables)});
  if (!prefix) return std::unexpected(TableObjectServiceError::layout(std::move(prefix).error()));
  auto listed = backend_.list_prefix(*prefix);
  if (!listed) return std::unexpected(TableObjectServiceError::list(*prefix, std::move(listed).error()));
  std::vector<ObjectName> names = std::move(*listed);
  std::sort(names.begin(), names.end());
  std::vector<std::pair<ObjectName, uint64_t>> inventory;
  // An upper bound: objects that vanish while the sizes are being read leave the result shorter.
  inventory.reserve(names.size());
  for (ObjectName& name : names) {
    auto metadata = backend_.object_metadata(name);
    if (!metadata) {
      // Deleted since the listing: not part of the inventory any more.
      if (metadata.error().kind() == BackendErrorKind::NotFound) continue;
      return std::unexpected(TableObjectServiceError::metadata(name, std::move(metadata).error()));
    }
    // The name is moved out only here, after the error path above has had its last use of it.
    inventory.emplace_back(std::move(name), metadata->size_bytes);
  }
  return inventory;
}

// A service without a block cache reports zero, the same as one whose cache is empty.
uint64_t TableObjectService::block_cache_resident_bytes() const {
  return block_cache_ ? block_cache_->resident_bytes() : 0;
}

}  // namespace morvex::storage::service
