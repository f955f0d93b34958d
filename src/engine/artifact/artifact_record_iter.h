// Decoding a section payload into ArtifactRecords, one framed record per step.
// Every length is checked against the bytes that remain before anything is
// copied, so a damaged payload costs no allocation beyond its own size.
//
// Payload grammar (little-endian):
//   payload    := record*                       nothing before, between or after
//   record     := len:u32 body[len]             every body byte consumed
//   bytes      := n:u32 byte[n]                 text := bytes holding UTF-8
//   opt_bytes  := 0x00 | 0x01 bytes             f32s := c:u32 f32[c]
//   kv body    := bytes key, bytes value, u64 timestamp
//   json body  := text id, bytes document, u64 timestamp
//   event body := u64 sequence, text type, bytes payload, u64 timestamp
//   vector     := first: bytes config, u64 timestamp
//                 later: text key, f32s embedding, opt_bytes metadata, u64 timestamp
//   graph      := first: opt_bytes ontology
//                 later: 0x00 text node_id, bytes body, u64 timestamp
//                      | 0x01 text source, text edge_type, text target, bytes body, u64 timestamp
// Failures: `engine_codes::kCorruptionArtifactPayload`, "artifact payload section is
// malformed: <detail>". After a failure the iterator yields nothing more.
// One thread at a time; the payload must outlive the iterator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/artifact/branch_artifact.h"
#include "engine/diagnostics/engine_error.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::artifact {

inline constexpr std::string_view kArtifactPayloadCode = engine_codes::kCorruptionArtifactPayload;

// "artifact payload section is malformed: <detail>", under kArtifactPayloadCode.
diagnostics::EngineError payload_corruption(std::string_view detail);

class ArtifactRecordIter {
 public:
  ArtifactRecordIter(std::span<const uint8_t> payload, ArtifactSectionKind kind) : rest_(payload), kind_(kind) {}

  // The next record, no value at the end, or the error that ended the payload.
  diagnostics::EngineResult<std::optional<ArtifactRecord>> next();

  // Records and errors yielded so far; the first record of a vector or graph
  // section is its header.
  uint64_t yielded() const { return yielded_; }

 private:
  std::span<const uint8_t> rest_;
  ArtifactSectionKind kind_;
  uint64_t yielded_ = 0;
};

// Every record of a payload, or the first error.
diagnostics::EngineResult<std::vector<ArtifactRecord>> decode_section(std::span<const uint8_t> payload,
                                                                      ArtifactSectionKind kind);

}  // namespace morvex::engine::artifact
