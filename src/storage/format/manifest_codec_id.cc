/*
 * Tests a codec id's length before its content, so a 300-byte id that also holds a 0x00 reports
 * invalid_length, not invalid_utf8.
 */
#include "storage/format/manifest_codec_id.h"

namespace morvex::storage::format::manifest {

Result<void, FormatError> validate_codec_id(std::string_view codec_id) {
  if (codec_id.empty() || codec_id.size() > kMaxCodecIdBytes)
    return std::unexpected(FormatError::invalid_length("codec_id"));
  if (codec_id.find('\0') != std::string_view::npos)
    return std::unexpected(FormatError::invalid_utf8("codec_id"));
  return {};
}

}  // namespace morvex::storage::format::manifest
