/*
 * Serialises records into one growing payload. Each record method clears the scratch body, appends
 * its fields in a fixed order and closes the record, which copies the body behind its length and
 * counts it. A length too large for its field does not stop the writing: it sets a flag that stays
 * set, and the final step turns that flag into an error. Otherwise that step moves the payload
 * into a section.
 */
#include "engine/artifact/section_encoder.h"

#include <bit>
#include <utility>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::artifact {

namespace section_encoder {

constexpr uint64_t kMaxLength = UINT32_MAX;

// Least significant byte first, by shifting, so the output does not depend on the host's byte
// order: 258 becomes 2, 1, 0, 0.
void append_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace section_encoder

void SectionEncoder::begin() { body_.clear(); }

// The length written excludes its own four bytes. A KV record with a 1-byte key and a 2-byte value
// has a body of 4+1+4+2+8 = 19 bytes and adds 23 to the payload.
void SectionEncoder::end() {
  // Checked again for the whole body, since fields that fit singly can exceed the limit together:
  // two of 3 GiB each pass `put_u32` but make a 6 GiB body.
  if (body_.size() > section_encoder::kMaxLength) overflowed_ = true;
  section_encoder::append_u32(payload_, static_cast<uint32_t>(body_.size()));
  payload_.insert(payload_.end(), body_.begin(), body_.end());
  ++records_;
}

// Takes 64 bits so that a container's size arrives whole and is compared before the cast drops its
// high half; 4294967296 would otherwise be written as 0.
void SectionEncoder::put_u32(uint64_t value) {
  if (value > section_encoder::kMaxLength) overflowed_ = true;
  section_encoder::append_u32(body_, static_cast<uint32_t>(value));
}

void SectionEncoder::put_u64(uint64_t value) {
  for (int i = 0; i < 8; ++i) body_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void SectionEncoder::put_bytes(std::span<const uint8_t> bytes) {
  put_u32(bytes.size());
  body_.insert(body_.end(), bytes.begin(), bytes.end());
}

void SectionEncoder::put_text(std::string_view text) { put_bytes(text_bytes(text)); }

// Absent is the single byte 0, while present but empty is 1 followed by a zero length, so the two
// stay distinct.
void SectionEncoder::put_opt_bytes(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) {
    put_u8(0);
    return;
  }
  put_u8(1);
  put_bytes(*bytes);
}

void SectionEncoder::kv(std::span<const uint8_t> key, std::span<const uint8_t> value, uint64_t timestamp) {
  begin();
  put_bytes(key);
  put_bytes(value);
  put_u64(timestamp);
  end();
}

void SectionEncoder::json(std::string_view document_id, std::span<const uint8_t> document, uint64_t timestamp) {
  begin();
  put_text(document_id);
  put_bytes(document);
  put_u64(timestamp);
  end();
}

void SectionEncoder::event(uint64_t sequence, std::string_view event_type, std::span<const uint8_t> payload,
                           uint64_t timestamp) {
  begin();
  put_u64(sequence);
  put_text(event_type);
  put_bytes(payload);
  put_u64(timestamp);
  end();
}

void SectionEncoder::vector_collection(std::span<const uint8_t> config, uint64_t timestamp) {
  begin();
  put_bytes(config);
  put_u64(timestamp);
  end();
}

void SectionEncoder::vector(std::string_view key, std::span<const float> embedding,
                            const std::optional<std::vector<uint8_t>>& metadata, uint64_t timestamp) {
  begin();
  put_text(key);
  // Counts floats, not bytes: three values write 3 and then 12 bytes.
  put_u32(embedding.size());
  // Copies the bit pattern, so negative zero and NaN payloads are kept exactly.
  for (float value : embedding) section_encoder::append_u32(body_, std::bit_cast<uint32_t>(value));
  put_opt_bytes(metadata);
  put_u64(timestamp);
  end();
}

// Carries no timestamp, unlike the other records.
void SectionEncoder::graph(const std::optional<std::vector<uint8_t>>& ontology) {
  begin();
  put_opt_bytes(ontology);
  end();
}

void SectionEncoder::graph_node(std::string_view node_id, std::span<const uint8_t> body, uint64_t timestamp) {
  begin();
  // The leading byte separates the two record forms: 0 for a node, 1 for an edge.
  put_u8(0);
  put_text(node_id);
  put_bytes(body);
  put_u64(timestamp);
  end();
}

void SectionEncoder::graph_edge(std::string_view source, std::string_view edge_type, std::string_view target,
                                std::span<const uint8_t> body, uint64_t timestamp) {
  begin();
  put_u8(1);
  put_text(source);
  put_text(edge_type);
  put_text(target);
  put_bytes(body);
  put_u64(timestamp);
  end();
}

// Picks the method by the alternative's type. The last branch takes whatever the earlier ones did
// not, which today is only the edge record.
void SectionEncoder::record(const ArtifactRecord& record) {
  std::visit(
      [this](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ArtifactRecord::Kv>) kv(r.key, r.value, r.timestamp);
        else if constexpr (std::is_same_v<R, ArtifactRecord::Json>) json(r.document_id, r.document, r.timestamp);
        else if constexpr (std::is_same_v<R, ArtifactRecord::Event>)
          event(r.sequence, r.event_type, r.payload, r.timestamp);
        else if constexpr (std::is_same_v<R, ArtifactRecord::VectorCollection>) vector_collection(r.config, r.timestamp);
        else if constexpr (std::is_same_v<R, ArtifactRecord::Vector>)
          vector(r.key, r.embedding, r.metadata, r.timestamp);
        else if constexpr (std::is_same_v<R, ArtifactRecord::Graph>) graph(r.ontology);
        else if constexpr (std::is_same_v<R, ArtifactRecord::GraphNode>) graph_node(r.node_id, r.body, r.timestamp);
        else graph_edge(r.source, r.edge_type, r.target, r.body, r.timestamp);
      },
      record.value);
}

// `kind` is stored as given and not compared with the records written, so the caller must keep
// them in step. On refusal `sections` is left unchanged.
diagnostics::EngineResult<void> SectionEncoder::finish(const data::kv::ProductSpace& space, ArtifactSectionKind kind,
                                                       std::optional<std::string> qualifier,
                                                       std::vector<ArtifactSection>& sections) && {
  body_ = {};
  if (overflowed_)
    return std::unexpected(diagnostics::EngineError::build(
        engine_codes::kInternalArtifactPayload, "artifact section field exceeds the format's 32-bit length limit"));
  if (records_ == 0) return {};
  // Moves the payload out, so the encoder is spent afterwards; the `&&` qualifier makes callers
  // show that with `std::move`.
  sections.push_back(ArtifactSection{space, kind, std::move(qualifier), records_, std::move(payload_)});
  return {};
}

}  // namespace morvex::engine::artifact
