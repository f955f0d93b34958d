// CRC-32 (ISO-HDLC, the IEEE polynomial as zlib computes it): the checksum of
// every storage frame and object.
#pragma once

#include <cstdint>
#include <span>

namespace morvex::storage::format {

uint32_t crc32(std::span<const uint8_t> bytes);
// Continues a running checksum over more bytes.
uint32_t crc32_extend(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace morvex::storage::format
