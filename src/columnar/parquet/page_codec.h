// Page decompression for Parquet: Snappy, gzip (zlib with a gzip header) and
// zstd, each into a buffer of exactly the size the page header declares,
// refusing output of any other size.
#pragma once

#include <string>
#include <string_view>

#include "columnar/columnar_error.h"
#include "columnar/parquet/parquet_metadata.h"
#include "core/result.h"

namespace morvex::columnar::parquet {

// Pages larger than this are refused before anything is allocated.
inline constexpr size_t kMaxPageBytes = size_t{1} << 30;

// Whether decompress_page reads pages of `codec`, so a chunk can be refused
// before its pages are read.
constexpr bool decompresses(Codec codec) {
  return codec == Codec::uncompressed || codec == Codec::snappy || codec == Codec::gzip || codec == Codec::zstd;
}

// The refusal of a codec this reader does not decompress, naming it.
ColumnarError unsupported_codec(Codec codec);

Result<std::string, ColumnarError> decompress_page(Codec codec, std::string_view input, size_t uncompressed_size);

}  // namespace morvex::columnar::parquet
