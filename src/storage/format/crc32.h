// CRC-32 (ISO-HDLC, the IEEE polynomial as zlib computes it): the checksum of
// every storage frame and object.
#pragma once

#include <cstdint>
#include <span>

namespace morvex::storage::format {

uint32_t crc32(std::span<const uint8_t> bytes);
// Continues a running checksum over more bytes.
uint32_t crc32_extend(uint32_t crc, std::span<const uint8_t> bytes);
// The checksum of the four little-endian bytes of `value` (a length field's own checksum).
uint32_t crc32_of_u32_le(uint32_t value);
// The checksum of two byte runs one after the other, from their own
// checksums and the second run's length: a writer that has checksummed its
// parts need not read them again to checksum the whole.
uint32_t crc32_combine(uint32_t first_crc, uint32_t second_crc, uint64_t second_len);
// crc32_extend one byte at a time: the definition the faster paths are checked against.
uint32_t crc32_extend_bytewise(uint32_t crc, std::span<const uint8_t> bytes);

// The ways crc32_extend runs over long inputs, narrowest first: eight bytes a
// step through tables, folding 128 bits a step by carry-less multiplication,
// and folding 512 bits a step. crc32_extend takes the widest the CPU offers;
// tests hold each available one to the definition.
enum class Crc32Path { Sliced, Folded128, Folded512 };
bool crc32_path_available(Crc32Path path);
// crc32_extend limited to `path` and the narrower ones (a short input takes a
// narrower one as crc32_extend would). `path` must be available.
uint32_t crc32_extend_on(Crc32Path path, uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace morvex::storage::format
