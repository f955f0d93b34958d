/*
 * Builds and takes apart the byte strings under which engine rows are stored. Encoders work out
 * the full size first, so a key is allocated once, and abort on a component too long for its
 * 16-bit length. Decoders check each length against the bytes that are left before they use it,
 * and return views into the caller's key, which must outlive them. The scan helpers derive range
 * bounds from a prefix or a key and rely on the same unsigned byte order.
 */
#include "engine/persistence/row_key.h"

#include <algorithm>
#include <cstring>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::persistence {

namespace {

using diagnostics::EngineError;

// Every failed UTF-8 check reports this text, whichever code the caller passed.
constexpr std::string_view kNotUtf8 = "stored vector row key field is not valid UTF-8";
// The lead byte 0x01 is already part of this text, so manifest keys are built without pushing
// kKeyLead.
constexpr std::string_view kManifestPrefix = "\x01vector:index-manifest:";
constexpr std::string_view kManifestCode = engine_codes::kDataLossVectorIndexManifestKey;

// Keeps only the low 16 bits: 300 becomes 01 2C, but 65,536 would become 00 00. Callers therefore
// check the size first.
void append_u16be(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void append_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// memcpy of no bytes from a possibly null view is undefined, so the empty text is skipped.
uint8_t* store_text(uint8_t* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

Bytes fixed_key(std::string_view text) {
  Bytes key;
  key.reserve(1 + text.size());
  key.push_back(kKeyLead);
  append_text(key, text);
  return key;
}

// 0x01, the fixed text, then the name as one component.
Bytes named_key(std::string_view fixed, std::string_view name, const char* invariant) {
  MORVEX_CHECK(name.size() <= kMaxComponentBytes, invariant);
  Bytes key;
  // Lead byte, fixed text, two length bytes and name: branch "main" gives 1 + 7 + 2 + 4 = 14
  // bytes.
  key.reserve(1 + fixed.size() + 2 + name.size());
  key.push_back(kKeyLead);
  append_text(key, fixed);
  append_length_prefixed(key, name, invariant);
  return key;
}

EngineError manifest_error(std::string_view message) {
  return EngineError::build(kManifestCode, std::string(message));
}

}  // namespace

// A raw part has no length field, so the primitive key may be of any size; only the space length
// can abort here.
Bytes encode_user_key(RowTag tag, std::string_view space, ByteSpan primitive_key) {
  return encode_user_key(tag, space, {raw_part(primitive_key)}, "validated primitive key");
}

Bytes user_key_frame(RowTag tag, std::string_view space, size_t primitive_bytes) {
  MORVEX_CHECK(space.size() <= kMaxComponentBytes, "validated product space length");
  // The 4 is the lead byte, the tag and the two length bytes. For space "app" and 5 primitive
  // bytes the key has 12 bytes, and the caller fills it from offset 7.
  Bytes key(4 + space.size() + primitive_bytes);
  uint8_t* out = key.data();
  *out++ = kKeyLead;
  *out++ = static_cast<uint8_t>(tag);
  store_key_component(out, space);
  return key;
}

Bytes encode_user_key(RowTag tag, std::string_view space, std::initializer_list<KeyPart> parts,
                      const char* invariant) {
  // First pass: it sums the exact size and checks each component before anything is allocated. A
  // component "ab" and 3 raw bytes make 2 + 2 + 3 = 7.
  size_t primitive = 0;
  for (const KeyPart& part : parts) {
    MORVEX_CHECK(!part.component || part.bytes.size() <= kMaxComponentBytes, invariant);
    primitive += part.bytes.size() + (part.component ? 2 : 0);
  }
  Bytes key = user_key_frame(tag, space, primitive);
  uint8_t* out = key.data() + 4 + space.size();
  // Second pass: it writes without bounds checks, so it must advance by exactly what the first
  // pass counted for each kind of part. A change to one pass has to be made in the other, or the
  // writes run past the key.
  for (const KeyPart& part : parts) {
    out = part.component ? store_key_component(out, part.bytes) : store_text(out, part.bytes);
  }
  return key;
}

diagnostics::EngineResult<ByteSpan> decode_user_key(std::string_view space, RowTag tag, ByteSpan stored_key,
                                                    std::string_view code, std::string_view message) {
  auto refuse = [&] { return std::unexpected(EngineError::build(code, std::string(message))); };
  // The size test comes first because the four header bytes are read by index.
  if (stored_key.size() < 4 || stored_key[0] != kKeyLead || stored_key[1] != static_cast<uint8_t>(tag)) return refuse();
  size_t length = (size_t{stored_key[2]} << 8) | stored_key[3];
  // Comparing the stored length as well as the text keeps a space "app" from matching a key of
  // "apple". The second test must precede the subspan calls, which need that many bytes.
  if (length != space.size() || stored_key.size() < 4 + length) return refuse();
  if (storage::format::as_text(stored_key.subspan(4, length)) != space) return refuse();
  ByteSpan rest = stored_key.subspan(4 + length);
  // A frame with nothing behind it is a scan prefix, not the key of a row.
  if (rest.empty()) return refuse();
  return rest;
}

diagnostics::EngineResult<LengthPrefixedText> decode_length_prefixed_text(ByteSpan bytes, std::string_view code,
                                                                          std::string_view missing_message) {
  if (bytes.size() < 2) return std::unexpected(EngineError::build(code, std::string(missing_message)));
  size_t length = (size_t{bytes[0]} << 8) | bytes[1];
  // The subtraction cannot wrap, as at least two bytes are present. The input 00 05 61 62 claims 5
  // bytes with 2 left and is refused.
  if (length > bytes.size() - 2) return std::unexpected(EngineError::build(code, std::string(missing_message)));
  ByteSpan text = bytes.subspan(2, length);
  if (!storage::format::is_valid_utf8(text)) return std::unexpected(EngineError::build(code, std::string(kNotUtf8)));
  // The remainder starts right after this text, so a caller can pass it back in to read the next
  // component.
  return LengthPrefixedText{storage::format::as_text(text), bytes.subspan(2 + length)};
}

void append_length_prefixed(Bytes& out, std::string_view text, const char* invariant) {
  MORVEX_CHECK(text.size() <= kMaxComponentBytes, invariant);
  append_u16be(out, text.size());
  append_text(out, text);
}

// For the prefix 01 61 FF the last byte cannot be raised, so it is dropped and the bound is 01 62,
// which sorts after every key starting with 01 61 FF.
Bytes next_prefix(ByteSpan prefix) {
  Bytes bound(prefix.begin(), prefix.end());
  while (!bound.empty() && bound.back() == 0xFF) bound.pop_back();
  if (bound.empty()) return Bytes{0xFF};
  ++bound.back();
  return bound;
}

Bytes exclusive_after_key(ByteSpan key) {
  Bytes after;
  after.reserve(key.size() + 1);
  after.assign(key.begin(), key.end());
  // No key fits between K and K followed by 00, so an inclusive scan from here resumes just past K
  // without repeating it.
  after.push_back(0x00);
  return after;
}

// With the length written big-endian, all keys of length 2 sort before those of length 3, and the
// start for length + 1 is the end of this bucket.
Bytes text_bucket_start(ByteSpan prefix, size_t length) {
  MORVEX_CHECK(length <= kMaxComponentBytes, "text components are at most u16 bytes long");
  Bytes start;
  start.reserve(prefix.size() + 2);
  start.assign(prefix.begin(), prefix.end());
  append_u16be(start, length);
  return start;
}

// Makes a bound inside one bucket. With length 4 and text "ab", fill 0x00 gives the lowest key
// whose text starts with "ab", and fill 0xFF gives 00 04 61 62 FF FF after the prefix, at or above
// any such text.
Bytes text_bucket_key(ByteSpan prefix, size_t length, std::string_view text, uint8_t fill) {
  Bytes key = text_bucket_start(prefix, length);
  key.reserve(key.size() + std::max(length, text.size()));
  append_text(key, text);
  // The guard keeps the unsigned difference from wrapping when the text is longer than the
  // bucket's length.
  if (text.size() < length) key.insert(key.end(), length - text.size(), fill);
  return key;
}

Bytes database_identity_key() { return fixed_key("identity"); }
Bytes local_instance_identity_key() { return fixed_key("identity:local-instance"); }
Bytes remote_origin_provenance_key() { return fixed_key("provenance:remote-origin"); }
Bytes storage_registry_key() { return fixed_key("registry:storage-spaces"); }
Bytes migration_registry_key() { return fixed_key("registry:migrations"); }
Bytes capability_registry_key() { return fixed_key("registry:capabilities"); }
// Cannot equal a named branch key: there the two bytes after "branch:" are a length, and "in"
// would read as 26,990, while only three bytes follow.
Bytes branch_index_key() { return fixed_key("branch:index"); }
Bytes branch_default_key() { return fixed_key("branch:default"); }
Bytes branch_pending_index_key() { return fixed_key("branch:pending-index"); }
Bytes space_index_key() { return fixed_key("space:index"); }

Bytes branch_catalog_key(std::string_view branch_name) {
  return named_key("branch:", branch_name, "validated branch name length");
}
// These keys also start with 0x01 "branch:", so a scan over that shorter prefix meets them and the
// fixed branch keys along with the catalog keys.
Bytes branch_pending_key(std::string_view branch_name) {
  return named_key("branch:pending:", branch_name, "validated branch name length");
}
Bytes space_catalog_key(std::string_view space_name) {
  return named_key("space:", space_name, "validated product space length");
}
Bytes reserved_space_key(std::string_view reserved_name) {
  return named_key("space:reserved:", reserved_name, "validated reserved space length");
}

Bytes vector_index_manifest_prefix() { return Bytes(kManifestPrefix.begin(), kManifestPrefix.end()); }

Bytes vector_index_manifest_key(std::string_view space_name, std::string_view collection_name) {
  MORVEX_CHECK(space_name.size() <= kMaxComponentBytes, "validated product space length");
  MORVEX_CHECK(collection_name.size() <= kMaxComponentBytes, "validated collection name length");
  Bytes key;
  // The 4 covers two length fields: space "app" and collection "docs" give 23 + 4 + 3 + 4 = 34
  // bytes.
  key.reserve(kManifestPrefix.size() + 4 + space_name.size() + collection_name.size());
  append_text(key, kManifestPrefix);
  append_length_prefixed(key, space_name, "validated product space length");
  append_length_prefixed(key, collection_name, "validated collection name length");
  return key;
}

diagnostics::EngineResult<std::pair<data::kv::ProductSpace, data::vector::VectorCollectionName>>
decode_vector_index_manifest_key(ByteSpan stored_key) {
  // The key must hold at least the whole prefix before first() may cut that many bytes from it.
  if (stored_key.size() <= kManifestPrefix.size() - 1 ||
      storage::format::as_text(stored_key.first(kManifestPrefix.size())) != kManifestPrefix)
    return std::unexpected(manifest_error("stored vector index manifest key has an invalid prefix"));
  ByteSpan rest = stored_key.subspan(kManifestPrefix.size());
  MORVEX_ASSIGN_OR_RETURN(auto space, decode_length_prefixed_text(rest, kManifestCode,
                                                                  "stored vector index manifest key is missing a "
                                                                  "product space"));
  // Continues where the space ended; the stored lengths alone mark the border between the two
  // names.
  MORVEX_ASSIGN_OR_RETURN(auto collection, decode_length_prefixed_text(space.rest, kManifestCode,
                                                                       "stored vector index manifest key is missing "
                                                                       "a collection name"));
  // Bytes after the second name would make two different keys decode to the same pair, so they are
  // refused.
  if (!collection.rest.empty())
    return std::unexpected(manifest_error("stored vector index manifest key has trailing bytes"));
  // Stored names pass through the same create functions that check names, and a refusal is
  // reported as a manifest key error in place of the one create returned.
  auto space_name = data::kv::ProductSpace::create(std::string(space.text));
  if (!space_name)
    return std::unexpected(manifest_error("stored vector index manifest key contains an invalid product space"));
  auto collection_name = data::vector::VectorCollectionName::create(std::string(collection.text));
  if (!collection_name)
    return std::unexpected(manifest_error("stored vector index manifest key contains an invalid collection name"));
  return std::pair{std::move(*space_name), std::move(*collection_name)};
}

}  // namespace morvex::engine::persistence
