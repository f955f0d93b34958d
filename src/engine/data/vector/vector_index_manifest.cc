/*
 * Writes a vector index manifest as a version byte followed by checksummed JSON, and reads it
 * back. Encoding renders the body once and hashes that same text. Decoding parses the JSON into a
 * tree, binds members to declared positions, builds the typed manifest, then renders it again with
 * the encoder's writer to compare checksums. The reading helpers pass plain message strings
 * upward, and the decode entry point wraps them in an engine error. A separate path derives a
 * child branch's manifest from its parent's.
 */
#include "engine/data/vector/vector_index_manifest.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/fnv1a.h"
#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

using core::json::JsonContent;
using diagnostics::EngineError;
using diagnostics::EngineResult;

// The position is the enum's numeric value, used to write a name and to cast one read back, so the
// order must follow VectorArtifactKind.
constexpr std::array<std::string_view, 2> kKindNames = {"flat", "hnsw"};

// These tables fix positions as well as names: the readers ask for a member by its index here, and
// the array form is matched in the same order. Moving an entry means changing the index numbers in
// read_envelope, read_body or read_ref with it.
constexpr std::array<std::string_view, 2> kEnvelopeFields = {"checksum", "body"};
constexpr std::array<std::string_view, 9> kBodyFields = {
    "manifest_generation", "branch_id", "branch_generation", "space", "collection", "collection_generation",
    "policy_version", "artifact_refs", "active_delta_count"};
constexpr std::array<std::string_view, 12> kRefFields = {
    "artifact_id", "source_id", "source_branch_id", "source_generation", "covered_commit_version",
    "fork_version_cap", "index_kind", "vector_dimension", "metric", "vector_count", "derived_bytes", "checksum"};

// For stored bytes that are damaged or malformed. An oversized manifest on encoding and an
// unsupported policy version carry other codes.
EngineError stored_error(std::string message) {
  return EngineError::build(engine_codes::kDataLossVectorIndexManifest, std::move(message));
}

// Member order and value forms feed the checksum, so a change here makes manifests that are
// already stored fail the comparison in decode_vector_index_manifest.
void write_ref(core::json::JsonWriter& out, const VectorArtifactRef& ref) {
  out.begin_object();
  out.key("artifact_id");
  out.string(ref.artifact_id);
  out.key("source_id");
  out.string(ref.source_id);
  out.key("source_branch_id");
  out.string(core::to_string(ref.source_branch_id));
  out.key("source_generation");
  out.unsigned_integer(ref.source_generation);
  out.key("covered_commit_version");
  out.unsigned_integer(ref.covered_commit_version.get());
  out.key("fork_version_cap");
  if (ref.fork_version_cap) {
    out.unsigned_integer(ref.fork_version_cap->get());
  } else {
    // An absent cap is written out as null, so a stored ref that omits the member is hashed as if
    // it held null.
    out.null();
  }
  out.key("index_kind");
  out.string(name(ref.index_kind));
  out.key("vector_dimension");
  out.unsigned_integer(ref.vector_dimension);
  out.key("metric");
  out.string(name(ref.metric));
  out.key("vector_count");
  out.unsigned_integer(ref.vector_count);
  out.key("derived_bytes");
  out.unsigned_integer(ref.derived_bytes);
  out.key("checksum");
  out.unsigned_integer(ref.checksum);
  out.end_object();
}

// The canonical compact text of the body; the checksum covers exactly it.
std::string body_text(const VectorIndexManifest& manifest) {
  std::string text;
  core::json::JsonWriter out(text);
  out.begin_object();
  out.key("manifest_generation");
  out.unsigned_integer(manifest.manifest_generation);
  out.key("branch_id");
  out.string(core::to_string(manifest.branch_id));
  out.key("branch_generation");
  out.unsigned_integer(manifest.branch_generation);
  out.key("space");
  out.string(manifest.space.as_str());
  out.key("collection");
  out.string(manifest.collection.as_str());
  out.key("collection_generation");
  out.unsigned_integer(manifest.collection_generation);
  out.key("policy_version");
  out.unsigned_integer(manifest.policy_version);
  out.key("artifact_refs");
  out.begin_array();
  for (const auto& ref : manifest.artifact_refs) write_ref(out, ref);
  out.end_array();
  out.key("active_delta_count");
  out.unsigned_integer(manifest.active_delta_count);
  out.end_object();
  return text;
}

// --- reading: a JSON reading error is its message text ---

template <class T>
using Read = morvex::Result<T, std::string>;

// Swaps the JSON layer's error type for its message text, which gives the readers below one error
// type to pass up.
template <class T, class E>
Read<T> text_of(morvex::Result<T, E> result) {
  if (!result) return std::unexpected(std::string(result.error().message()));
  return std::move(result).value();
}

// A validated name refused inside the reader reads as the engine error's
// display form, "<code>: <message>".
template <class T>
Read<T> display_of(diagnostics::EngineResult<T> result) {
  if (!result) return std::unexpected(result.error().to_string());
  return std::move(result).value();
}

// The members of an object (any order, unknown ones skipped, a repeat
// refused) or the values of an array (all, in order), by declared field.
Read<std::vector<const JsonContent*>> bind_fields(const JsonContent& value, std::span<const std::string_view> fields,
                                           std::string_view struct_name) {
  // A slot left null means the field was not given: `required` turns that into an error, while
  // optional fields test the slot themselves. The pointers lead into `value`, which must outlive
  // the result.
  std::vector<const JsonContent*> bound(fields.size(), nullptr);
  if (value.kind == JsonContent::Kind::map) {
    for (const auto& entry : value.entries) {
      auto found = std::find(fields.begin(), fields.end(), entry.key);
      if (found == fields.end()) continue;
      const size_t index = static_cast<size_t>(found - fields.begin());
      // A filled slot means the name was seen before. Unknown names have already been skipped, so
      // this test concerns declared fields only.
      if (bound[index]) return std::unexpected(core::json::duplicate_field_message(*found));
      bound[index] = &entry.value;
    }
    return bound;
  }
  const std::string expected = "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) +
                               " elements";
  if (value.kind != JsonContent::Kind::sequence) {
    return std::unexpected(core::json::invalid_type_message(core::json::describe(value), "struct " + std::string(struct_name)));
  }
  // Without names nothing can be left out of the array form: a ref needs all 12 items, and one
  // with 11 is refused even if only an optional value is missing.
  if (value.items.size() != fields.size()) {
    return std::unexpected(core::json::invalid_length_message(value.items.size(), expected));
  }
  for (size_t i = 0; i < fields.size(); ++i) bound[i] = &value.items[i];
  return bound;
}

// Tests presence only. A member holding JSON null has a slot and passes; the typed reader that
// follows decides about the null.
Read<const JsonContent*> required(const std::vector<const JsonContent*>& bound,
                                  std::span<const std::string_view> fields, size_t index) {
  if (!bound[index]) return std::unexpected(core::json::missing_field_message(fields[index]));
  return bound[index];
}

Read<uint64_t> u64_of(const JsonContent& value) { return text_of(core::json::read_u64(value)); }

Read<std::string> string_of(const JsonContent& value) { return text_of(core::json::read_string(value)); }

// Prints the parsed id again and compares it with the input, so a different spelling of the same
// id is refused here instead of being rewritten by body_text when the checksum is recomputed.
Read<core::BranchId> read_branch_id(const JsonContent& value) {
  MORVEX_ASSIGN_OR_RETURN(auto text, string_of(value));
  auto parsed = core::BranchId::parse_str(text);
  // Only the canonical lowercase form is a stored branch id.
  if (!parsed || core::to_string(*parsed) != text) return std::unexpected(core::BranchIdError{}.to_string());
  return *parsed;
}

// Yields the position of the name in `names`, not the name itself; read_ref casts it to the enum.
template <size_t N>
Read<size_t> read_name(const JsonContent& value, const std::array<std::string_view, N>& names) {
  // The object form's value must be null.
  return text_of(core::json::read_unit_variant(value, names, core::json::ContentSource::value_tree));
}

// Once the fields are bound, they are read in table order and the first failure ends the read. A
// ref with several bad members therefore reports the one that stands first in kRefFields.
Read<VectorArtifactRef> read_ref(const JsonContent& value) {
  const std::span<const std::string_view> f = kRefFields;
  MORVEX_ASSIGN_OR_RETURN(auto bound, bind_fields(value, f, "StoredArtifactRef"));
  VectorArtifactRef ref;
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* artifact_id, required(bound, f, 0));
  MORVEX_ASSIGN_OR_RETURN(ref.artifact_id, string_of(*artifact_id));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* source_id, required(bound, f, 1));
  MORVEX_ASSIGN_OR_RETURN(ref.source_id, string_of(*source_id));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* source_branch, required(bound, f, 2));
  MORVEX_ASSIGN_OR_RETURN(ref.source_branch_id, read_branch_id(*source_branch));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* source_generation, required(bound, f, 3));
  MORVEX_ASSIGN_OR_RETURN(ref.source_generation, u64_of(*source_generation));
  // May be missing from the object form, and the ref then keeps its default version. Unlike the
  // cap below, null does not count as missing: it goes to u64_of like any other value.
  if (bound[4]) {
    MORVEX_ASSIGN_OR_RETURN(uint64_t covered, u64_of(*bound[4]));
    ref.covered_commit_version = core::CommitVersion(covered);
  }
  // Missing and null both leave the cap absent, which materialize_for_child_fork treats as no
  // limit so far.
  if (bound[5] && !bound[5]->is_null()) {
    MORVEX_ASSIGN_OR_RETURN(uint64_t cap, u64_of(*bound[5]));
    ref.fork_version_cap = core::CommitVersion(cap);
  }
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* kind, required(bound, f, 6));
  MORVEX_ASSIGN_OR_RETURN(size_t kind_index, read_name(*kind, kKindNames));
  // Relies on kKindNames matching the enum: "hnsw" is at position 1, the value of Hnsw.
  ref.index_kind = static_cast<VectorArtifactKind>(kind_index);
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* dimension, required(bound, f, 7));
  MORVEX_ASSIGN_OR_RETURN(ref.vector_dimension, u64_of(*dimension));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* metric, required(bound, f, 8));
  MORVEX_ASSIGN_OR_RETURN(ref.metric, text_of(read_vector_distance_metric(*metric)));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* count, required(bound, f, 9));
  MORVEX_ASSIGN_OR_RETURN(ref.vector_count, u64_of(*count));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* derived, required(bound, f, 10));
  MORVEX_ASSIGN_OR_RETURN(ref.derived_bytes, u64_of(*derived));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* checksum, required(bound, f, 11));
  MORVEX_ASSIGN_OR_RETURN(ref.checksum, u64_of(*checksum));
  return ref;
}

// Holds the parts in locals and builds the manifest in one expression at the end, so a refused
// member leaves no half-filled manifest. Space and collection pass through their own `create`
// functions, so stored names obey the same rules as new ones.
Read<VectorIndexManifest> read_body(const JsonContent& value) {
  const std::span<const std::string_view> f = kBodyFields;
  MORVEX_ASSIGN_OR_RETURN(auto bound, bind_fields(value, f, "StoredManifestBody"));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* manifest_generation, required(bound, f, 0));
  MORVEX_ASSIGN_OR_RETURN(uint64_t generation, u64_of(*manifest_generation));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* branch, required(bound, f, 1));
  MORVEX_ASSIGN_OR_RETURN(core::BranchId branch_id, read_branch_id(*branch));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* branch_generation, required(bound, f, 2));
  MORVEX_ASSIGN_OR_RETURN(uint64_t branch_gen, u64_of(*branch_generation));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* space_value, required(bound, f, 3));
  MORVEX_ASSIGN_OR_RETURN(std::string space_text, string_of(*space_value));
  MORVEX_ASSIGN_OR_RETURN(kv::ProductSpace space, display_of(kv::ProductSpace::create(std::move(space_text))));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* collection_value, required(bound, f, 4));
  MORVEX_ASSIGN_OR_RETURN(std::string collection_text, string_of(*collection_value));
  MORVEX_ASSIGN_OR_RETURN(VectorCollectionName collection,
                          display_of(VectorCollectionName::create(std::move(collection_text))));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* collection_generation, required(bound, f, 5));
  MORVEX_ASSIGN_OR_RETURN(uint64_t collection_gen, u64_of(*collection_generation));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* policy_value, required(bound, f, 6));
  MORVEX_ASSIGN_OR_RETURN(uint64_t policy, u64_of(*policy_value));
  // Must precede the cast to uint16_t below: 65,537 would be cut to 1, the one version that
  // decoding accepts.
  if (policy > UINT16_MAX) {
    return std::unexpected(
        core::json::invalid_value_message("integer `" + std::to_string(policy) + "`", "u16"));
  }
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* refs_value, required(bound, f, 7));
  if (refs_value->kind != JsonContent::Kind::sequence) {
    return std::unexpected(core::json::invalid_type_message(core::json::describe(*refs_value), "a sequence"));
  }
  std::vector<VectorArtifactRef> refs;
  // One bad ref refuses the whole manifest; an empty list is accepted.
  for (const auto& item : refs_value->items) {
    MORVEX_ASSIGN_OR_RETURN(auto ref, read_ref(item));
    refs.push_back(std::move(ref));
  }
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* delta_value, required(bound, f, 8));
  MORVEX_ASSIGN_OR_RETURN(uint64_t delta, u64_of(*delta_value));
  return VectorIndexManifest{.manifest_generation = generation,
                             .branch_id = branch_id,
                             .branch_generation = branch_gen,
                             .space = std::move(space),
                             .collection = std::move(collection),
                             .collection_generation = collection_gen,
                             .policy_version = static_cast<uint16_t>(policy),
                             .artifact_refs = std::move(refs),
                             .active_delta_count = delta};
}

// The checksum as stored, not yet compared, beside the parsed body. The comparison is left to
// decode_vector_index_manifest.
struct Envelope {
  uint64_t checksum = 0;
  VectorIndexManifest body;
};

// Takes the text after the version byte. The checksum is read before the body, so a missing
// checksum is reported ahead of faults inside the body.
Read<Envelope> read_envelope(std::string_view text) {
  MORVEX_ASSIGN_OR_RETURN(JsonContent content, text_of(core::json::parse_content(text)));
  const std::span<const std::string_view> f = kEnvelopeFields;
  MORVEX_ASSIGN_OR_RETURN(auto bound, bind_fields(content, f, "StoredManifestEnvelope"));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* checksum_value, required(bound, f, 0));
  MORVEX_ASSIGN_OR_RETURN(uint64_t checksum, u64_of(*checksum_value));
  MORVEX_ASSIGN_OR_RETURN(const JsonContent* body_value, required(bound, f, 1));
  MORVEX_ASSIGN_OR_RETURN(auto body, read_body(*body_value));
  return Envelope{checksum, std::move(body)};
}

}  // namespace

// Indexes the table without a range check, so `kind` must be one of the declared enumerators.
std::string_view name(VectorArtifactKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// Works on a copy and leaves the parent's manifest as it was. Space, collection, collection
// generation, delta count and the refs, apart from their caps, carry over unchanged.
VectorIndexManifest VectorIndexManifest::materialize_for_child_fork(const core::BranchId& child_branch,
                                                                    uint64_t child_generation,
                                                                    core::CommitVersion fork_version) const {
  VectorIndexManifest child = *this;
  child.manifest_generation = 1;
  child.branch_id = child_branch;
  child.branch_generation = child_generation;
  child.policy_version = 1;
  for (auto& ref : child.artifact_refs) {
    // A cap can only go down. With a cap of 40, a fork at 60 keeps 40 and a fork at 25 gives 25; a
    // ref without a cap takes the fork version.
    ref.fork_version_cap =
        ref.fork_version_cap ? std::min(*ref.fork_version_cap, fork_version) : fork_version;
  }
  return child;
}

EngineResult<std::vector<uint8_t>> encode_vector_index_manifest(const VectorIndexManifest& manifest) {
  const std::string body = body_text(manifest);
  // The hashed string is also the one embedded, so checksum and stored body agree. The brace ends
  // the \x01 escape; a hex digit in its place would be taken into the byte value.
  std::string value = "\x01{\"checksum\":" + std::to_string(core::fnv1a64(body)) + ",\"body\":" + body + "}";
  // Counts the version byte and the envelope too, the same total that decoding limits.
  if (value.size() > kMaxVectorIndexManifestBytes) {
    return std::unexpected(
        EngineError::build(engine_codes::kInvalidArgumentVectorIndexManifest, "vector index manifest is too large"));
  }
  return std::vector<uint8_t>(value.begin(), value.end());
}

// The order of the checks decides which error is reported: size, format byte, JSON shape,
// checksum, policy version, then the refs. With the checksum ahead of the policy test, altered
// content shows up as data loss and not as an unsupported version.
EngineResult<VectorIndexManifest> decode_vector_index_manifest(std::span<const uint8_t> value) {
  // Comes before parsing, so an oversized value never reaches the JSON parser.
  if (value.size() > kMaxVectorIndexManifestBytes) {
    return std::unexpected(stored_error("stored vector index manifest is too large"));
  }
  if (value.empty() || value[0] != 0x01) {
    return std::unexpected(stored_error("stored vector index manifest has an unknown format version"));
  }
  // The empty test above guarantees one byte, so the subtraction cannot wrap. A value of just 0x01
  // gives an empty text, which goes to the parser.
  const std::string_view text(reinterpret_cast<const char*>(value.data()) + 1, value.size() - 1);
  auto envelope = read_envelope(text);
  if (!envelope) {
    return std::unexpected(stored_error("stored vector index manifest cannot be decoded: " + envelope.error()));
  }
  // Moves out the body only; the envelope's checksum is still read below.
  VectorIndexManifest manifest = std::move(envelope->body);
  // Hashes what was understood, not the stored text. A member added to the manifest must go into
  // both read_body and body_text, or the checksum would not cover it.
  if (core::fnv1a64(body_text(manifest)) != envelope->checksum) {
    return std::unexpected(stored_error("stored vector index manifest checksum does not match"));
  }
  if (manifest.policy_version != 1) {
    return std::unexpected(EngineError::build(engine_codes::kFailedPreconditionVectorIndexManifest,
                                              "vector index manifest policy version is not supported"));
  }
  // The set holds views into the strings of `manifest.artifact_refs`, so that vector must not
  // change while the set is in use.
  std::set<std::string_view> artifact_ids;
  for (const auto& ref : manifest.artifact_refs) {
    if (ref.artifact_id.empty() || ref.source_id.empty()) {
      return std::unexpected(stored_error("stored vector index manifest contains an empty artifact identity"));
    }
    if (ref.vector_dimension == 0) {
      return std::unexpected(stored_error("stored vector index manifest contains an invalid dimension"));
    }
  }
  // A second pass, so that an empty identity or zero dimension in any ref is reported before a
  // duplicate. Only artifact_id has to be unique; several refs may share a source_id.
  for (const auto& ref : manifest.artifact_refs) {
    if (!artifact_ids.insert(ref.artifact_id).second) {
      return std::unexpected(stored_error("stored vector index manifest contains duplicate artifact refs"));
    }
  }
  return manifest;
}

}  // namespace morvex::engine::data::vector
