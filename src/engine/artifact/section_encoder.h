// Writing a section payload record by record, in the grammar that
// ArtifactRecordIter reads (artifact_record_iter.h). Each record is built in
// a scratch buffer, then framed with its length. A length the format cannot
// hold (2^32 bytes or more) never comes from stored data; should one appear,
// the encoder remembers it and `finish` refuses the whole section.
// One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/artifact/branch_artifact.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::artifact {

class SectionEncoder {
 public:
  void kv(std::span<const uint8_t> key, std::span<const uint8_t> value, uint64_t timestamp);
  void json(std::string_view document_id, std::span<const uint8_t> document, uint64_t timestamp);
  void event(uint64_t sequence, std::string_view event_type, std::span<const uint8_t> payload, uint64_t timestamp);
  // The first record of a vector section.
  void vector_collection(std::span<const uint8_t> config, uint64_t timestamp);
  void vector(std::string_view key, std::span<const float> embedding,
              const std::optional<std::vector<uint8_t>>& metadata, uint64_t timestamp);
  // The first record of a graph section.
  void graph(const std::optional<std::vector<uint8_t>>& ontology);
  void graph_node(std::string_view node_id, std::span<const uint8_t> body, uint64_t timestamp);
  void graph_edge(std::string_view source, std::string_view edge_type, std::string_view target,
                  std::span<const uint8_t> body, uint64_t timestamp);
  // Any decoded record, written back in the same form.
  void record(const ArtifactRecord& record);

  uint64_t record_count() const { return records_; }
  const std::vector<uint8_t>& payload() const { return payload_; }

  // Appends the section to `sections` when it holds a record; an encoder with
  // none adds nothing. Refused (`engine_codes::kInternalArtifactPayload`) when a
  // length overflowed its u32 field.
  diagnostics::EngineResult<void> finish(const data::kv::ProductSpace& space, ArtifactSectionKind kind,
                                         std::optional<std::string> qualifier,
                                         std::vector<ArtifactSection>& sections) &&;

 private:
  void begin();
  void end();
  void put_u8(uint8_t value) { body_.push_back(value); }
  void put_u32(uint64_t value);
  void put_u64(uint64_t value);
  void put_bytes(std::span<const uint8_t> bytes);
  void put_text(std::string_view text);
  void put_opt_bytes(const std::optional<std::vector<uint8_t>>& bytes);

  std::vector<uint8_t> payload_;
  std::vector<uint8_t> body_;
  uint64_t records_ = 0;
  bool overflowed_ = false;
};

}  // namespace morvex::engine::artifact
