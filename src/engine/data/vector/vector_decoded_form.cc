#include "engine/data/vector/vector_decoded_form.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/data/vector/vector_block_scoring.h"

namespace morvex::engine::data::vector {

namespace {

constexpr size_t kVectorFormAlignment = 32;
// Per slot beyond its key and metadata: the slot, the index node and its key copy.
constexpr uint64_t kVectorFormSlotOverhead = 160;

// A rough size of a metadata tree in memory, for the cache's budget.
uint64_t vector_form_metadata_bytes(const nlohmann::json& value) {
  uint64_t bytes = sizeof(nlohmann::json);
  if (value.is_string()) return bytes + value.get_ref<const std::string&>().size();
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) bytes += 64 + name.size() + vector_form_metadata_bytes(member);
  } else if (value.is_array()) {
    for (const auto& member : value) bytes += vector_form_metadata_bytes(member);
  }
  return bytes;
}

// How many blocks ahead of the one being scored a scan fetches.
constexpr size_t kVectorFormPrefetchBlocks = 2;
// A filter of one condition whose posting lists at least this share of the
// rows (one over it) is scored first and tested only on the rows that would
// enter the heap: few do once it is full, so nothing is worth listing.
constexpr size_t kVectorFormTestOnEntryDivisor = 4;
// A filter whose admitted rows lie in at least this share of the blocks
// (numerator over 8) is scored first and filtered after: skipping the few
// other blocks saves less than leaving the straight stream through memory costs.
constexpr size_t kVectorFormScoreFirstEighths = 7;

// Candidates of the scan ranked worst first, so the heap's top is the one to drop.
struct VectorFormRanked {
  int32_t order;
  uint32_t slot;
  float score;
};

// The `keep` best candidates offered, in a heap whose top is the worst kept.
template <class KeyOf>
class VectorFormBest {
 public:
  VectorFormBest(size_t keep, KeyOf key_of) : keep_(keep), key_of_(key_of) { heap_.reserve(keep + 1); }

  // Whether offer() would keep the candidate now.
  bool would_take(uint32_t slot, float score) const {
    if (heap_.size() < keep_) return true;
    const VectorFormRanked ranked{candidate_score_order(score), slot, score};
    return ranked.order >= heap_.front().order && worse(heap_.front(), ranked);
  }

  void offer(uint32_t slot, float score) {
    if (!would_take(slot, score)) return;
    const VectorFormRanked ranked{candidate_score_order(score), slot, score};
    const auto better = [this](const VectorFormRanked& a, const VectorFormRanked& b) { return worse(b, a); };
    heap_.push_back(ranked);
    std::push_heap(heap_.begin(), heap_.end(), better);
    if (heap_.size() > keep_) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.pop_back();
    }
  }
  const std::vector<VectorFormRanked>& ranked() const { return heap_; }

 private:
  // True when `a` ranks after `b` in the candidate order (keys are distinct).
  bool worse(const VectorFormRanked& a, const VectorFormRanked& b) const {
    if (a.order != b.order) return a.order < b.order;
    return key_of_(a.slot) > key_of_(b.slot);
  }

  size_t keep_;
  KeyOf key_of_;
  std::vector<VectorFormRanked> heap_;
};

}  // namespace

void VectorDecodedForm::FreeAligned::operator()(float* block) const { std::free(block); }

VectorDecodedForm::VectorDecodedForm(size_t dimension) : dimension_(dimension) {}

VectorDecodedForm::VectorDecodedForm(const VectorDecodedForm& other)
    : dimension_(other.dimension_),
      slots_(other.slots_),
      slot_of_key_(other.slot_of_key_),
      postings_(other.postings_),
      key_bytes_(other.key_bytes_),
      metadata_bytes_(other.metadata_bytes_) {
  reserve_slots(other.capacity_);
  if (capacity_ > 0) std::memcpy(blocks_.get(), other.blocks_.get(), capacity_ * dimension_ * sizeof(float));
}

uint64_t VectorDecodedForm::estimated_bytes() const {
  return capacity_ * dimension_ * sizeof(float) + slots_.size() * kVectorFormSlotOverhead + 2 * key_bytes_ +
         metadata_bytes_ + postings_.estimated_bytes();
}

float* VectorDecodedForm::block_of(size_t slot) const {
  return blocks_.get() + (slot / kVectorBlockLanes) * kVectorBlockLanes * dimension_;
}

void VectorDecodedForm::store_embedding(size_t slot, std::span<const float> embedding) {
  float* block = block_of(slot);
  const size_t lane = slot % kVectorBlockLanes;
  for (size_t i = 0; i < dimension_; ++i) block[i * kVectorBlockLanes + lane] = embedding[i];
}

std::vector<float> VectorDecodedForm::load_embedding(size_t slot) const {
  const float* block = block_of(slot);
  const size_t lane = slot % kVectorBlockLanes;
  std::vector<float> embedding(dimension_);
  for (size_t i = 0; i < dimension_; ++i) embedding[i] = block[i * kVectorBlockLanes + lane];
  return embedding;
}

void VectorDecodedForm::reserve_slots(size_t slots) {
  if (slots <= capacity_) return;
  size_t capacity = std::max<size_t>(capacity_ * 2, kVectorBlockLanes);
  while (capacity < slots) capacity *= 2;
  const size_t bytes = capacity * dimension_ * sizeof(float);
  auto* grown = static_cast<float*>(std::aligned_alloc(kVectorFormAlignment, bytes));
  MORVEX_CHECK(grown != nullptr, "vector decoded form allocation failed");
  // Lanes past the end stay zero, so the kernels read defined values.
  std::memset(grown, 0, bytes);
  if (capacity_ > 0) std::memcpy(grown, blocks_.get(), capacity_ * dimension_ * sizeof(float));
  blocks_.reset(grown);
  capacity_ = capacity;
}

void VectorDecodedForm::put(const VectorKey& key, std::span<const float> embedding,
                            std::optional<VectorMetadata> metadata, uint64_t vector_revision,
                            core::CommitVersion version, core::Timestamp timestamp) {
  MORVEX_CHECK(embedding.size() == dimension_, "vector decoded form takes embeddings of its own dimension");
  const uint64_t metadata_bytes = metadata ? vector_form_metadata_bytes(metadata->value()) : 0;
  auto found = slot_of_key_.find(key.as_str());
  size_t slot = 0;
  if (found != slot_of_key_.end()) {
    slot = found->second;
    metadata_bytes_ -= slots_[slot].metadata_bytes;
    slots_[slot] = Slot{key, std::move(metadata), vector_revision, version, timestamp, metadata_bytes};
  } else {
    slot = slots_.size();
    MORVEX_CHECK(slot < UINT32_MAX, "vector decoded form holds fewer than 2^32 slots");
    reserve_slots(slot + 1);
    slots_.push_back(Slot{key, std::move(metadata), vector_revision, version, timestamp, metadata_bytes});
    slot_of_key_.emplace(key.as_str(), static_cast<uint32_t>(slot));
    key_bytes_ += key.as_str().size();
  }
  metadata_bytes_ += metadata_bytes;
  postings_.assign(static_cast<uint32_t>(slot), slots_[slot].metadata);
  store_embedding(slot, embedding);
}

void VectorDecodedForm::erase(const std::string& key) {
  auto found = slot_of_key_.find(key);
  if (found == slot_of_key_.end()) return;
  const size_t slot = found->second;
  const size_t last = slots_.size() - 1;
  key_bytes_ -= key.size();
  metadata_bytes_ -= slots_[slot].metadata_bytes;
  slot_of_key_.erase(found);
  postings_.erase_moving_last(static_cast<uint32_t>(slot));
  if (slot != last) {
    store_embedding(slot, load_embedding(last));
    slots_[slot] = std::move(slots_[last]);
    slot_of_key_[slots_[slot].key.as_str()] = static_cast<uint32_t>(slot);
  }
  // The vacated lane goes back to zero, as a never-used lane is.
  const std::vector<float> zeros(dimension_, 0.0f);
  store_embedding(last, zeros);
  slots_.pop_back();
}

std::optional<std::vector<float>> VectorDecodedForm::embedding_of(const std::string& key) const {
  auto found = slot_of_key_.find(key);
  if (found == slot_of_key_.end()) return std::nullopt;
  return load_embedding(found->second);
}

template <class Ranked>
std::vector<VectorCandidate> VectorDecodedForm::candidates_of(const Ranked& ranked) const {
  std::vector<VectorCandidate> result;
  result.reserve(ranked.size());
  for (const VectorFormRanked& one : ranked) {
    const Slot& slot = slots_[one.slot];
    result.push_back(VectorCandidate{slot.key,
                                     VectorEntry{slot.key.as_str(), load_embedding(one.slot), slot.metadata,
                                                 slot.vector_revision},
                                     slot.version, slot.timestamp, one.score, false});
  }
  sort_candidates(result);
  return result;
}

std::vector<VectorCandidate> VectorDecodedForm::top_k(std::span<const float> query, VectorDistanceMetric metric,
                                                      uint64_t limit, const std::optional<VectorFilter>& filter) const {
  MORVEX_CHECK(query.size() == dimension_, "vector decoded form scores queries of its own dimension");
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(limit, slots_.size()));
  std::vector<VectorCandidate> result;
  if (keep == 0) return result;
  const auto key_of = [this](uint32_t slot) -> const std::string& { return slots_[slot].key.as_str(); };
  VectorFormBest best(keep, key_of);
  const VectorBlockQuery block_query(query, metric);
  alignas(32) float scores[kVectorBlockLanes];
  const size_t count = slots_.size();

  // Every block in order, each live lane handed to `lane_scored`.
  const auto score_every_block = [&](const auto& lane_scored) {
    for (size_t first = 0; first < count; first += kVectorBlockLanes) {
      const size_t ahead = first + kVectorFormPrefetchBlocks * kVectorBlockLanes;
      score_vector_block(block_query, block_of(first), scores, ahead < count ? block_of(ahead) : nullptr);
      const size_t lanes = std::min(kVectorBlockLanes, count - first);
      for (size_t lane = 0; lane < lanes; ++lane) lane_scored(first, lane, scores[lane]);
    }
  };

  VectorMetadataPostings::Resolved resolved;
  if (filter) resolved = postings_.resolve(*filter);
  if (resolved.none) return result;
  if (resolved.postings.size() == 1 && postings_.candidates(resolved) * kVectorFormTestOnEntryDivisor >= count) {
    score_every_block([&](size_t first, size_t lane, float score) {
      const auto slot = static_cast<uint32_t>(first + lane);
      if (best.would_take(slot, score) && postings_.holds(slot, resolved)) best.offer(slot, score);
    });
    return candidates_of(best.ranked());
  }
  const VectorSlotAdmission admitted = postings_.admit(resolved);
  if (admitted.reach == VectorSlotAdmission::Reach::None) return result;
  const size_t blocks = (count + kVectorBlockLanes - 1) / kVectorBlockLanes;
  // One byte of the admission's bitmap is one block's lanes; count the
  // blocks holding an admitted row before listing them.
  size_t touched_blocks = 0;
  if (admitted.reach == VectorSlotAdmission::Reach::Some) {
    for (const uint64_t word : admitted.bits) {
      uint64_t any = word | (word >> 4);
      any |= any >> 2;
      any |= any >> 1;
      touched_blocks += static_cast<size_t>(std::popcount(any & 0x0101010101010101u));
    }
  }
  if (admitted.reach == VectorSlotAdmission::Reach::All ||
      touched_blocks * 8 >= blocks * kVectorFormScoreFirstEighths) {
    // Score first: every block in order, the refused lanes dropped after.
    const bool every = admitted.reach == VectorSlotAdmission::Reach::All;
    score_every_block([&](size_t first, size_t lane, float score) {
      if (every || ((admitted.bits[first / 64] >> (first % 64 + lane)) & 1u))
        best.offer(static_cast<uint32_t>(first + lane), score);
    });
  } else {
    // Filter first: only the blocks holding an admitted row. A row is only
    // read with its whole block (a cache line holds two dimensions of all
    // eight rows), so those are scored whole and the refused lanes dropped.
    std::vector<std::pair<uint32_t, uint8_t>> touched;
    touched.reserve(touched_blocks);
    for (size_t word = 0; word < admitted.bits.size(); ++word) {
      for (uint64_t bits = admitted.bits[word]; bits != 0;) {
        const size_t shift = static_cast<size_t>(std::countr_zero(bits)) / 8 * 8;
        touched.emplace_back(static_cast<uint32_t>(word * 64 + shift), static_cast<uint8_t>(bits >> shift));
        bits &= ~(uint64_t{0xff} << shift);
      }
    }
    for (size_t i = 0; i < touched.size(); ++i) {
      const auto [first, lanes] = touched[i];
      const size_t ahead = i + kVectorFormPrefetchBlocks;
      score_vector_block(block_query, block_of(first), scores,
                         ahead < touched.size() ? block_of(touched[ahead].first) : nullptr);
      for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) {
        if ((lanes >> lane) & 1u) best.offer(first + static_cast<uint32_t>(lane), scores[lane]);
      }
    }
  }

  return candidates_of(best.ranked());
}

}  // namespace morvex::engine::data::vector
