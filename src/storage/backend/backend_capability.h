// The operations a backend may support, and the bit set through which a
// backend reports which of them it really offers. The bit of a capability is
// its position in the enumeration, so the order here is part of the contract.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::storage::backend {

enum class BackendCapability : uint8_t {
  ReadObject,
  ReadRange,
  WriteObject,
  DeleteObject,
  ListPrefix,
  ObjectMetadata,
  AppendObject,
  ConditionalCreate,
  ConditionalUpdate,
  DurablePublish,
  ConditionalPublish,
  DurableSync,
  SingleWriterLock,
  Lease,
  ConsistentList,
  MonotonicMetadata,
};

inline constexpr size_t kBackendCapabilityCount = 16;

// Display: the snake_case name used inside messages ("durable_sync").
std::string_view name(BackendCapability capability);
inline std::string to_string(BackendCapability capability) { return std::string(name(capability)); }
// Debug: the variant name ("DurableSync").
std::string_view variant_name(BackendCapability capability);
inline std::string debug_string(BackendCapability capability) { return std::string(variant_name(capability)); }
// Debug of a list: "[ReadObject, DurableSync]".
std::string debug_string(std::span<const BackendCapability> capabilities);

// An immutable set of capabilities; bit i stands for capability i.
class BackendCapabilities {
 public:
  constexpr BackendCapabilities() = default;
  constexpr explicit BackendCapabilities(uint16_t bits) : bits_(bits) {}
  constexpr BackendCapabilities(std::initializer_list<BackendCapability> capabilities) {
    for (const BackendCapability c : capabilities) bits_ |= bit(c);
  }

  constexpr uint16_t bits() const { return bits_; }
  constexpr bool contains(BackendCapability capability) const { return (bits_ & bit(capability)) != 0; }
  constexpr BackendCapabilities with(BackendCapability capability) const {
    return BackendCapabilities(static_cast<uint16_t>(bits_ | bit(capability)));
  }

  // The members of `required` that this set lacks, in the order given.
  std::vector<BackendCapability> missing(std::span<const BackendCapability> required) const;

  constexpr bool operator==(const BackendCapabilities&) const = default;

 private:
  static constexpr uint16_t bit(BackendCapability c) { return static_cast<uint16_t>(1u << static_cast<unsigned>(c)); }

  uint16_t bits_ = 0;
};

// "BackendCapabilities([ReadObject, ReadRange])"
std::string debug_string(BackendCapabilities capabilities);

}  // namespace morvex::storage::backend
