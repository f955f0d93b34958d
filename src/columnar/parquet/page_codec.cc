/*
 * Decompresses one Parquet page into a string of exactly the size its header declares, choosing
 * the library by codec. The declared size is checked against the page limit first and then against
 * what the data says of itself, where the format records that, and the output is checked again
 * where it may still differ. Each failure comes back as an error value, and no partial output is
 * returned.
 */
#include "columnar/parquet/page_codec.h"

#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

namespace morvex::columnar::parquet {

namespace {

ColumnarError size_mismatch(Codec codec) {
  return malformed(codec_name(codec) + " data does not decompress to the size its page header gives");
}

Result<std::string, ColumnarError> gunzip(std::string_view input, size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // 15 is the largest window, and adding 32 makes zlib detect a gzip or a zlib header by itself.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return std::unexpected(malformed("gzip stream cannot be opened"));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Input and output are both complete buffers, so one call with Z_FINISH must reach the end of
  // the stream; any other status is a failure.
  int status = inflate(&stream, Z_FINISH);
  size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    // A full buffer with the stream unfinished means the data holds more than declared. With a
    // size of 100, a stream of 120 bytes stops here with 100 produced; one of 80 ends normally and
    // fails the next check instead.
    return std::unexpected(status == Z_BUF_ERROR && produced == size ? size_mismatch(Codec::gzip)
                                                                     : malformed("GZIP data is corrupt"));
  }
  if (produced != size) return std::unexpected(size_mismatch(Codec::gzip));
  return out;
}

}  // namespace

ColumnarError unsupported_codec(Codec codec) {
  return unsupported("compression codec " + codec_name(codec) +
                     " is not supported (this reader reads UNCOMPRESSED, SNAPPY, GZIP and ZSTD pages)");
}

Result<std::string, ColumnarError> decompress_page(Codec codec, std::string_view input, size_t uncompressed_size) {
  if (uncompressed_size > kMaxPageBytes) return std::unexpected(unsupported("Parquet page larger than 1 GiB"));
  switch (codec) {
    case Codec::uncompressed:
      if (input.size() != uncompressed_size) {
        return std::unexpected(malformed("uncompressed page of " + std::to_string(input.size()) +
                                         " bytes, its header gives " + std::to_string(uncompressed_size)));
      }
      return std::string(input);
    case Codec::snappy: {
      size_t length = 0;
      // Snappy data begins with its uncompressed length. Comparing it first keeps Uncompress from
      // sizing `out` by a length the page header does not confirm.
      if (!snappy::GetUncompressedLength(input.data(), input.size(), &length) || length != uncompressed_size) {
        return std::unexpected(size_mismatch(codec));
      }
      std::string out;
      if (!snappy::Uncompress(input.data(), input.size(), &out)) return std::unexpected(malformed("SNAPPY data is corrupt"));
      return out;
    }
    case Codec::gzip:
      return gunzip(input, uncompressed_size);
    case Codec::zstd: {
      unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
      if (declared == ZSTD_CONTENTSIZE_ERROR) return std::unexpected(malformed("ZSTD data is corrupt"));
      // A zstd frame may leave out its content size. An unknown size is let through here and
      // settled by the `produced` check below.
      if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != uncompressed_size) {
        return std::unexpected(size_mismatch(codec));
      }
      std::string out(uncompressed_size, '\0');
      // The output cannot pass out.size(): a larger frame makes ZSTD_decompress return an error, a
      // smaller one returns a lower count.
      size_t produced = ZSTD_decompress(out.data(), out.size(), input.data(), input.size());
      if (ZSTD_isError(produced)) {
        return std::unexpected(malformed(std::string("ZSTD data is corrupt: ") + ZSTD_getErrorName(produced)));
      }
      if (produced != uncompressed_size) return std::unexpected(size_mismatch(codec));
      return out;
    }
    // The cases above must match decompresses() in the header, or a chunk accepted there would be
    // refused here at its first page.
    default:
      return std::unexpected(unsupported_codec(codec));
  }
}

}  // namespace morvex::columnar::parquet
