/*
 * Reads vector result payloads from JSON into their structs. Control enters at a
 * read_struct_payload overload, picked by its type_identity tag, and goes on to one of three
 * routes: the key-write template, a key table with its own callback, or a shared list or page
 * reader given a function for the items. The routes that use a key table fill a local result from
 * a callback, which gets a key's table index and its value. A failed read returns its error at
 * once, so a half-filled result never leaves a reader. No state is kept between calls.
 */
#include "executor/output/vector_payload_readers.h"

#include <array>
#include <concepts>
#include <span>

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

using VectorPayloadStatus = Result<void, json::JsonReadError>;

// Dereferences `value` with no null check, so use it only for keys the table marks required.
// Writing through `out` lets a callback that returns only a status fill a member of the result.
VectorPayloadStatus vector_payload_text_into(std::string& out, const json::JsonContent* value) {
  MORVEX_ASSIGN_OR_RETURN(out, json::read_string(*value));
  return {};
}

// `collection`, `key`, `effect`, `commit`, then `vector_revision` unless the
// kind has none. A u64 revision and a receipt commit are required (null is a
// type error there); their optional forms take null and a missing key alike.
template <class Write>
Result<Write, json::JsonReadError> read_vector_key_write(const json::JsonContent& payload, json::ContentSource source,
                                                         std::string_view variant) {
  using Commit = decltype(Write::commit);
  using Revision = decltype(Write::vector_revision);
  // The declared type of the member decides this at compile time: a struct whose `vector_revision`
  // is NoRevision has no such key in its payload.
  constexpr bool kHasRevision = !std::same_as<Revision, NoRevision>;
  // A row's position is the index the callback switches on, so reordering rows means renumbering
  // the cases. `vector_revision` has to stay last, because the span below drops it by length
  // alone.
  static constexpr std::array<json::FieldSpec, 5> kVectorKeyWriteKeys{{{"collection", true},
                                                                      {"key", true},
                                                                      {"effect", true},
                                                                      {"commit", kPayloadCommitRequired<Commit>},
                                                                      {"vector_revision", std::same_as<Revision, uint64_t>}}};
  // With a uint64_t or optional revision all five rows are used, indexes 0 to 4. With NoRevision
  // the span ends after `commit`, so index 4 is not among the keys handed over.
  const std::span<const json::FieldSpec> keys(kVectorKeyWriteKeys.data(), kHasRevision ? 5 : 4);
  Write result;
  // The callback captures `result` by reference and fills it during this call, so `result` must be
  // declared first and is complete only once the call succeeds.
  MORVEX_TRY(read_payload_keys(payload, variant, keys,
                               [&](size_t key, const json::JsonContent* value) -> VectorPayloadStatus {
                                 switch (key) {
                                   case 0: return vector_payload_text_into(result.collection, value);
                                   case 1: return vector_payload_text_into(result.key, value);
                                   // `source` is passed down because the effect is itself a nested
                                   // record, while the text members above are read without it.
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(result.effect,
                                                             types::common::MutationEffect::deserialize(*value, source));
                                     return {};
                                   }
                                   case 3: {
                                     // The pointer `value` goes on undereferenced, since an
                                     // optional commit may have no value to point at. The typed
                                     // null pointer has no object behind it; it only tells the
                                     // callee which commit type to read.
                                     MORVEX_ASSIGN_OR_RETURN(
                                         result.commit,
                                         read_payload_commit(value, source, static_cast<const Commit*>(nullptr)));
                                     return {};
                                   }
                                   // Index 4, the revision. The branches are chosen at compile
                                   // time, so each struct compiles only the assignment that suits
                                   // its member; for NoRevision both vanish and only the return is
                                   // left.
                                   default:
                                     if constexpr (std::same_as<Revision, uint64_t>) {
                                       MORVEX_ASSIGN_OR_RETURN(result.vector_revision, json::read_u64(*value));
                                     } else if constexpr (kHasRevision) {
                                       // Clearing first means that a null pointer leaves the
                                       // optional empty, not holding a leftover value.
                                       result.vector_revision.reset();
                                       if (value == nullptr) return {};
                                       MORVEX_ASSIGN_OR_RETURN(result.vector_revision, json::read_u64(*value));
                                     }
                                     return {};
                                 }
                               }));
  return result;
}

}  // namespace

// The requiredness of `commit` and `vector_revision` is not stated here: the template takes it
// from the member types of the struct. Changing one of those types therefore changes which
// payloads are accepted.
Result<VectorWriteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<VectorWriteResult>) {
  return read_vector_key_write<VectorWriteResult>(payload, source, "VectorWriteResult");
}

Result<VectorMetadataUpdateResult, json::JsonReadError> read_struct_payload(
    const json::JsonContent& payload, json::ContentSource source, std::type_identity<VectorMetadataUpdateResult>) {
  return read_vector_key_write<VectorMetadataUpdateResult>(payload, source, "VectorMetadataUpdateResult");
}

Result<VectorEmbeddingUpdateResult, json::JsonReadError> read_struct_payload(
    const json::JsonContent& payload, json::ContentSource source, std::type_identity<VectorEmbeddingUpdateResult>) {
  return read_vector_key_write<VectorEmbeddingUpdateResult>(payload, source, "VectorEmbeddingUpdateResult");
}

Result<VectorDeleteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                    json::ContentSource source,
                                                                    std::type_identity<VectorDeleteResult>) {
  return read_vector_key_write<VectorDeleteResult>(payload, source, "VectorDeleteResult");
}

// Has its own table because a bulk delete carries neither a `key` nor a `vector_revision`, both of
// which the key-write template expects of its struct.
Result<VectorBulkDeleteResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                        json::ContentSource source,
                                                                        std::type_identity<VectorBulkDeleteResult>) {
  // `commit` is the one key that may be missing. As above, row order fixes the indexes tested in
  // the callback: 0, 1, and 2 for whatever remains.
  static constexpr std::array<json::FieldSpec, 3> kVectorBulkDeleteKeys{
      {{"collection", true}, {"effect", true}, {"commit", false}}};
  VectorBulkDeleteResult result;
  MORVEX_TRY(read_payload_keys(payload, "VectorBulkDeleteResult", kVectorBulkDeleteKeys,
                               [&](size_t key, const json::JsonContent* value) -> VectorPayloadStatus {
                                 if (key == 0) return vector_payload_text_into(result.collection, value);
                                 if (key == 1) {
                                   MORVEX_ASSIGN_OR_RETURN(result.effect,
                                                           types::common::MutationEffect::deserialize(*value, source));
                                   return {};
                                 }
                                 // Takes the pointer itself, not `*value`, because this key is
                                 // optional and dereferencing would be wrong when there is no
                                 // value.
                                 MORVEX_ASSIGN_OR_RETURN(result.commit, types::common::read_optional_receipt(value, source));
                                 return {};
                               }));
  return result;
}

Result<VectorKeyPage, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                               json::ContentSource source,
                                                               std::type_identity<VectorKeyPage>) {
  // Keys are plain text, so the list function is passed as it is, with no `source` to bind.
  return read_item_list_payload<VectorKeyPage>(payload, source, "VectorKeyPage", read_text_list);
}

Result<VectorScanResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                  json::ContentSource source,
                                                                  std::type_identity<VectorScanResult>) {
  // The item function receives only the items, so the lambda captures `source` by value to hand it
  // on to each record's reader.
  return read_item_list_payload<VectorScanResult>(
      payload, source, "VectorScanResult", [source](const json::JsonContent& items) {
        return read_record_list<types::vector::VectorVersionedData>(items, source);
      });
}

Result<VectorSampleResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                    json::ContentSource source,
                                                                    std::type_identity<VectorSampleResult>) {
  // Reads the same item records as a scan but goes through the counted-page reader, so the two are
  // not interchangeable.
  return read_counted_page_payload<VectorSampleResult>(
      payload, source, "VectorSampleResult", [source](const json::JsonContent& items) {
        return read_record_list<types::vector::VectorVersionedData>(items, source);
      });
}

Result<VectorCollectionList, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                      json::ContentSource source,
                                                                      std::type_identity<VectorCollectionList>) {
  return read_item_list_payload<VectorCollectionList>(
      payload, source, "VectorCollectionList", [source](const json::JsonContent& items) {
        // Items here are collection descriptions, not stored vectors; apart from the record type
        // the route is that of the scan.
        return read_record_list<types::vector::VectorCollectionInfo>(items, source);
      });
}

}  // namespace morvex::executor::output
