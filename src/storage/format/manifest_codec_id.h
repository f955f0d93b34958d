// The codec-id rule of the database manifest: the text naming the codec with
// which a database's objects are written ("identity" from the storage API).
#pragma once

#include <string_view>

#include "core/result.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::manifest {

inline constexpr size_t kMaxCodecIdBytes = 256;

// Empty or longer than 256 bytes: InvalidLength "codec_id"; a 0x00 byte:
// InvalidUtf8 "codec_id".
Result<void, FormatError> validate_codec_id(std::string_view codec_id);

}  // namespace morvex::storage::format::manifest
