// The bytes of engine row keys. Storage orders the rows of one storage space
// by the raw key bytes, so every ordering claim below is unsigned byte order.
//
// Data-model row key (the user-key frame, then the family's primitive key):
//   user_key    := 0x01 tag:u8 space_len:u16be space:bytes[space_len] primitive:bytes
//   tag         := one RowTag letter
//   primitive   := the family's key; empty only in scan prefixes
// Texts inside keys are length-prefixed components, never escaped:
//   component   := len:u16be bytes[len]
// so a run of leading components is a prefix that matches exactly the keys
// with those components (never one whose text merely starts alike).
// Control-plane keys are 0x01 and fixed ASCII text, named ones followed by
// components; their row classes keep them in storage spaces of their own:
//   0x01 "branch:" component(branch)          0x01 "branch:pending:" component(branch)
//   0x01 "space:" component(space)            0x01 "space:reserved:" component(name)
//   0x01 "vector:index-manifest:" component(space) component(collection)
//   and the fixed keys listed below.
// Text-bucket keys of the ordered text scan:
//   bucket_start := prefix n:u16be            bucket_key := bucket_start text fill*
//
// Pure functions; callable from any thread. Encoders never fail on validated
// names: a component over 65,535 bytes is a broken invariant and aborts, so no
// malformed key is ever produced. Decoders refuse a malformed stored key with
// a data-loss error and never skip or repair it.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "engine/data/kv/product_space.h"
#include "engine/data/vector/vector_names.h"
#include "engine/diagnostics/engine_error.h"
#include "engine/persistence/row_class.h"
#include "storage/api/storage_row.h"

namespace morvex::engine::persistence {

using storage::format::ByteSpan;
using storage::format::Bytes;

inline constexpr uint8_t kKeyLead = 0x01;
inline constexpr size_t kMaxComponentBytes = 65535;

// 0x01, tag, u16be space length, space, primitive key; exactly 4 + space + key bytes.
Bytes encode_user_key(RowTag tag, std::string_view space, ByteSpan primitive_key);

// One piece of a primitive key: a component (u16be length, then the bytes)
// or raw bytes written as they are.
struct KeyPart {
  std::string_view bytes;
  bool component = true;
};
inline KeyPart raw_part(std::string_view bytes) { return KeyPart{bytes, false}; }
inline KeyPart raw_part(ByteSpan bytes) { return KeyPart{storage::format::as_text(bytes), false}; }

// The frame of `tag` and `space`, then `parts` in order. Every write of every
// family encodes at least one key, so the size is summed first and the key is
// allocated once and filled in place; `invariant` names a component that is
// too long.
Bytes encode_user_key(RowTag tag, std::string_view space, std::initializer_list<KeyPart> parts,
                      const char* invariant);

// The frame of `tag` and `space` and then `primitive_bytes` zero bytes for
// the caller to fill in place: for a primitive key of a fixed layout, which
// need not be put together from parts.
Bytes user_key_frame(RowTag tag, std::string_view space, size_t primitive_bytes);
// Writes `text` at `out` as a component is written (its length as 16 bits
// big-endian, then its bytes), for a caller filling such a key in place; the
// end of what it wrote. The length must fit the 16 bits. Inline: every
// write's key goes through it.
inline uint8_t* store_key_component(uint8_t* out, std::string_view text) {
  out[0] = static_cast<uint8_t>(text.size() >> 8);
  out[1] = static_cast<uint8_t>(text.size());
  // memcpy of no bytes from a possibly null view is undefined.
  if (!text.empty()) std::memcpy(out + 2, text.data(), text.size());
  return out + 2 + text.size();
}

// The bytes after the frame when `stored_key` is a key of `space` and `tag`
// with a non-empty primitive key (a view into `stored_key`); otherwise an
// error with `code` and `message`, no details, hints or source.
diagnostics::EngineResult<ByteSpan> decode_user_key(std::string_view space, RowTag tag, ByteSpan stored_key,
                                                    std::string_view code, std::string_view message);

struct LengthPrefixedText {
  std::string_view text;  // views the input
  ByteSpan rest;
};

// One component: fails with `code` and `missing_message` when the length or
// bytes are missing, with "stored vector row key field is not valid UTF-8"
// when the text is not UTF-8. The empty text is returned as such.
diagnostics::EngineResult<LengthPrefixedText> decode_length_prefixed_text(ByteSpan bytes, std::string_view code,
                                                                          std::string_view missing_message);

// Appends `text` as a component; `invariant` names it if it is too long.
void append_length_prefixed(Bytes& out, std::string_view text, const char* invariant);

// The exclusive upper bound of every key starting with `prefix`: trailing 0xFF
// bytes dropped and the last remaining byte raised by one; the single byte 0xFF
// when nothing remains.
Bytes next_prefix(ByteSpan prefix);

// The smallest key greater than `key`: the key and one 0x00.
Bytes exclusive_after_key(ByteSpan key);

// `prefix` and `length` as u16be; the start of every length-`length` text's keys.
Bytes text_bucket_start(ByteSpan prefix, size_t length);
// The bucket start, `text`, then `fill` up to `length` bytes (longer texts are kept whole).
Bytes text_bucket_key(ByteSpan prefix, size_t length, std::string_view text, uint8_t fill);

// Fixed control keys.
Bytes database_identity_key();        // row class Identity
Bytes local_instance_identity_key();  // row class Identity
Bytes remote_origin_provenance_key(); // row class Identity
Bytes storage_registry_key();         // row class Registry
Bytes migration_registry_key();
Bytes capability_registry_key();
Bytes branch_index_key();             // row class BranchControl
Bytes branch_default_key();
Bytes branch_pending_index_key();
Bytes space_index_key();              // row class SpaceControl

// Named control keys.
Bytes branch_catalog_key(std::string_view branch_name);   // BranchControl
Bytes branch_pending_key(std::string_view branch_name);   // BranchControl
Bytes space_catalog_key(std::string_view space_name);     // SpaceControl
Bytes reserved_space_key(std::string_view reserved_name); // SpaceControl
Bytes vector_index_manifest_key(std::string_view space_name, std::string_view collection_name);  // SpaceControl
// The prefix every vector index manifest key of a branch starts with.
Bytes vector_index_manifest_prefix();  // SpaceControl

// The space and collection a stored vector index manifest key names, or a
// `engine_codes::kDataLossVectorIndexManifestKey` error.
diagnostics::EngineResult<std::pair<data::kv::ProductSpace, data::vector::VectorCollectionName>>
decode_vector_index_manifest_key(ByteSpan stored_key);

}  // namespace morvex::engine::persistence
