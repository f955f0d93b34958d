// VectorMetadataPostings: the slots of a decoded form listed by each
// top-level scalar member of their metadata, one posting per (field, value),
// so that an equality filter finds the rows it admits without reading one
// metadata tree. Values are keyed as the filter compares them: null, the
// boolean, a number as the bit pattern of its 64-bit float (integers rounded
// to the nearest one first, so 3 and 3.0 share a posting and 0 and -0.0 do
// not), a string by its bytes. Arrays and objects equal no filter value and
// are not listed.
//
// Each slot also records where it sits in each of its postings, so a slot's
// change costs its own members, never a walk of a posting. Postings carry no
// order; admit() answers with a bitmap.
//
// Not synchronised: owned by its decoded form and changed with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/data/vector/vector_filter.h"
#include "engine/data/vector/vector_metadata.h"
#include "engine/data/vector/vector_slot_admission.h"

namespace morvex::engine::data::vector {

class VectorMetadataPostings {
 public:
  VectorMetadataPostings() = default;
  VectorMetadataPostings(const VectorMetadataPostings& other);
  VectorMetadataPostings& operator=(const VectorMetadataPostings&) = delete;

  // Lists `slot` under its metadata's members, replacing what it was listed
  // under. `slot` is at most the number of slots: equal to it appends a slot.
  void assign(uint32_t slot, const std::optional<VectorMetadata>& metadata);
  // Drops `slot`; the last slot takes its number, as the form's slots do.
  void erase_moving_last(uint32_t slot);

  size_t slots() const { return slot_refs_.size(); }
  // Postings, their entries and each slot's record of them, estimated.
  uint64_t estimated_bytes() const { return bytes_; }

  // The postings a filter's conditions name, one per distinct condition,
  // the shortest first; `none` when some value no slot holds (the filter
  // admits nothing), empty for a filter without conditions (it admits all).
  struct Resolved {
    bool none = false;
    std::vector<uint32_t> postings;
  };
  Resolved resolve(const VectorFilter& filter) const;
  // Slots listed in the shortest of the resolved postings: every admitted
  // slot among them. Only for a resolution with postings.
  size_t candidates(const Resolved& resolved) const { return postings_[resolved.postings.front()].slots.size(); }
  // Whether the slot is listed in every resolved posting.
  bool holds(uint32_t slot, const Resolved& resolved) const;

  // The slots the filter matches (VectorFilter::matches over each slot's metadata).
  VectorSlotAdmission admit(const VectorFilter& filter) const { return admit(resolve(filter)); }
  VectorSlotAdmission admit(const Resolved& resolved) const;

 private:
  struct Posting {
    std::vector<uint32_t> slots;
    // The key in posting_of_key_ (its node, which rehashing does not move).
    const std::string* key = nullptr;
  };
  struct PostingRef {
    uint32_t posting;
    // Index of the slot in the posting's list.
    uint32_t position;
  };

  void clear_slot(uint32_t slot);
  void list_slot(uint32_t slot, const std::string& key);

  std::unordered_map<std::string, uint32_t> posting_of_key_;
  std::vector<Posting> postings_;
  // Posting numbers that fell empty, to be used again.
  std::vector<uint32_t> free_postings_;
  std::vector<std::vector<PostingRef>> slot_refs_;
  uint64_t bytes_ = 0;
};

}  // namespace morvex::engine::data::vector
