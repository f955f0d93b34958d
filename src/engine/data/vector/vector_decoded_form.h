// VectorDecodedForm: the live vectors of one collection as a query wants
// them: embeddings as 32-bit floats in 32-byte aligned blocks of eight rows
// (see vector_block_scoring.h), with each row's key, metadata, revision and
// the commit version and timestamp of the row it came from beside them. It is
// built from the stored rows and then kept in step with the collection's
// writes, so that an exact query scores every vector without reading or
// parsing a single row. Beside them, postings of the metadata
// (vector_metadata_postings.h) tell a filtered query which rows to score at
// all.
//
// Slots carry no order: a delete moves the last slot into the hole. The
// top-k answer does not depend on it, since the candidate order is total
// over distinct keys.
//
// Not synchronised: the decoded-form cache hands a form out read-only and
// only changes one that nobody else holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/data/vector/vector_candidate.h"
#include "engine/data/vector/vector_filter.h"
#include "engine/data/vector/vector_metadata.h"
#include "engine/data/vector/vector_metadata_postings.h"
#include "engine/data/vector/vector_names.h"

namespace morvex::engine::data::vector {

class VectorDecodedForm {
 public:
  explicit VectorDecodedForm(size_t dimension);
  VectorDecodedForm(const VectorDecodedForm& other);
  VectorDecodedForm& operator=(const VectorDecodedForm&) = delete;

  size_t dimension() const { return dimension_; }
  size_t size() const { return slots_.size(); }
  bool contains(const std::string& key) const { return slot_of_key_.contains(key); }
  // Embedding blocks, keys, metadata, its postings and the key index, estimated.
  uint64_t estimated_bytes() const;

  // Adds the key or replaces what it held. `embedding` must have the form's dimension.
  void put(const VectorKey& key, std::span<const float> embedding, std::optional<VectorMetadata> metadata,
           uint64_t vector_revision, core::CommitVersion version, core::Timestamp timestamp);
  // Nothing for a key the form does not hold.
  void erase(const std::string& key);

  // The best `limit` live candidates in the candidate order, the rows the
  // filter refuses skipped: what score_entries gives over the same rows.
  // The metadata postings name the rows a filter admits; when those lie in
  // few enough blocks only those blocks are read (filter first), otherwise
  // every block is scored and the refused rows dropped (score first), so that
  // a selective filter costs about its matches and a loose one no more than
  // a plain scan.
  // `query` must have the form's dimension.
  std::vector<VectorCandidate> top_k(std::span<const float> query, VectorDistanceMetric metric, uint64_t limit,
                                     const std::optional<VectorFilter>& filter) const;

  // The embedding of the key's slot, for tests and checks.
  std::optional<std::vector<float>> embedding_of(const std::string& key) const;

 private:
  struct Slot {
    VectorKey key;
    std::optional<VectorMetadata> metadata;
    uint64_t vector_revision = 0;
    core::CommitVersion version;
    core::Timestamp timestamp;
    uint64_t metadata_bytes = 0;
  };
  struct FreeAligned {
    void operator()(float* block) const;
  };

  // The ranked candidates of a scan as candidates, in the candidate order.
  template <class Ranked>
  std::vector<VectorCandidate> candidates_of(const Ranked& ranked) const;
  float* block_of(size_t slot) const;
  void store_embedding(size_t slot, std::span<const float> embedding);
  std::vector<float> load_embedding(size_t slot) const;
  void reserve_slots(size_t slots);

  size_t dimension_;
  std::vector<Slot> slots_;
  std::unordered_map<std::string, uint32_t> slot_of_key_;
  // Capacity in slots, a multiple of the block width.
  size_t capacity_ = 0;
  std::unique_ptr<float[], FreeAligned> blocks_;
  VectorMetadataPostings postings_;
  uint64_t key_bytes_ = 0;
  uint64_t metadata_bytes_ = 0;
};

}  // namespace morvex::engine::data::vector
