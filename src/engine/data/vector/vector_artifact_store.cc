/*
 * Loads artifact files from disk and hands decoded artifacts to and from the in-memory caches. A
 * load derives the path from the expected identity, reads the file within a byte budget, computes
 * its checksum, decodes it and compares identities; each step that fails ends in an unavailable
 * result instead of an error. Flat and HNSW files share that path and differ in directory and
 * decoder. Loading does not touch the caches: the caller looks up and inserts there with an
 * artifact id and a checksum.
 */
#include "engine/data/vector/vector_artifact_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/enum_names.h"
#include "core/sha256.h"

namespace morvex::engine::data::vector {

namespace {

constexpr core::EnumName<VectorArtifactLoadStatus> kVectorArtifactLoadStatusNames[] = {
    {VectorArtifactLoadStatus::Missing, "missing"},
    {VectorArtifactLoadStatus::Corrupt, "corrupt"},
    {VectorArtifactLoadStatus::Stale, "stale"},
    {VectorArtifactLoadStatus::OverBudget, "over_budget"}};

// An artifact file read whole, or why not.
struct ArtifactStoreFileRead {
  // When set, `bytes` is empty, so partly read contents never reach the decoder. An empty file
  // leaves this unset, with `bytes` empty as well.
  std::optional<VectorArtifactUnavailable> unavailable;
  std::vector<uint8_t> bytes;
};

// Takes the status first so that the two optional values can be left out; the struct itself holds
// them in another order.
VectorArtifactUnavailable artifact_store_unavailable(VectorArtifactLoadStatus status,
                                                     std::optional<uint64_t> bytes = std::nullopt,
                                                     std::optional<uint64_t> checksum = std::nullopt) {
  return VectorArtifactUnavailable{bytes, checksum, status};
}

// The length is checked before the read, so an over-budget file costs no
// memory (and has no checksum). Only a file that does not exist is missing;
// any other failure, a directory in its place included, is corrupt.
ArtifactStoreFileRead read_artifact_store_file(const std::filesystem::path& path, uint64_t max_bytes) {
  ArtifactStoreFileRead read;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno has to be read before any other call can overwrite it.
    read.unavailable = artifact_store_unavailable(errno == ENOENT ? VectorArtifactLoadStatus::Missing
                                                                  : VectorArtifactLoadStatus::Corrupt);
    return read;
  }
  struct stat status {};
  // Asks the open descriptor, not the path, so the type and length belong to the file about to be
  // read even if the path is replaced meanwhile. Opening a directory read-only succeeds, which is
  // why the regular-file test is needed.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    read.unavailable = artifact_store_unavailable(VectorArtifactLoadStatus::Corrupt);
    return read;
  }
  const uint64_t length = static_cast<uint64_t>(status.st_size);
  // A file of exactly max_bytes is still read: with a budget of 1,000, a length of 1,000 passes
  // and 1,001 is over budget. The measured length goes into the result.
  if (length > max_bytes) {
    ::close(fd);
    read.unavailable = artifact_store_unavailable(VectorArtifactLoadStatus::OverBudget, length);
    return read;
  }
  read.bytes.resize(static_cast<size_t>(length));
  size_t done = 0;
  // read() may return fewer bytes than asked for, so each pass continues at `done`. An interrupted
  // call is repeated; an error or an early end of file leaves `done` short, which is caught below.
  while (done < read.bytes.size()) {
    const ssize_t got = ::read(fd, read.bytes.data() + done, read.bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  // A file that changed length under the read is not the file measured.
  if (done != read.bytes.size()) {
    read.bytes.clear();
    read.unavailable = artifact_store_unavailable(VectorArtifactLoadStatus::Corrupt);
  }
  return read;
}

// Covers everything but the trailer: for a 100-byte file the first 92 bytes are hashed. A file of
// exactly 8 bytes gives the checksum of empty input, and a shorter one gives none.
std::optional<uint64_t> artifact_store_checksum(std::span<const uint8_t> file) {
  if (file.size() < kVectorArtifactTrailerBytes) return std::nullopt;
  auto digest = core::sha256(file.first(file.size() - kVectorArtifactTrailerBytes));
  if (!digest) return std::nullopt;
  uint64_t checksum = 0;
  // The first digest byte becomes the lowest eight bits. Widening to 64 bits before the shift is
  // required, as shifts here reach 56.
  for (size_t i = 0; i < 8; ++i) checksum |= uint64_t{(*digest)[i]} << (8 * i);
  return checksum;
}

// The order of the steps decides which reason is reported: a file that does not decode is corrupt,
// and only one that does can be stale. `decode` must return a result holding an artifact with an
// identity().
template <class Artifact, class Decode>
VectorArtifactLoad<Artifact> load_artifact_store_file(const std::optional<std::filesystem::path>& directory,
                                                      const VectorFlatArtifactIdentity& expected, uint64_t max_bytes,
                                                      Decode decode) {
  // A store without a root has no directory, so its loads report missing without touching the
  // disk.
  if (!directory) return artifact_store_unavailable(VectorArtifactLoadStatus::Missing);
  auto file_name = flat_artifact_file_name(expected.artifact_id());
  if (!file_name) return artifact_store_unavailable(VectorArtifactLoadStatus::Corrupt);
  ArtifactStoreFileRead read = read_artifact_store_file(*directory / *file_name, max_bytes);
  if (read.unavailable) return *read.unavailable;
  const uint64_t bytes = read.bytes.size();
  // Computed before decoding, so that corrupt and stale results can carry it too.
  const std::optional<uint64_t> checksum = artifact_store_checksum(read.bytes);
  auto decoded = decode(std::span<const uint8_t>(read.bytes));
  // Why the file does not decode is not kept: for a query it is corrupt.
  if (!decoded) return artifact_store_unavailable(VectorArtifactLoadStatus::Corrupt, bytes, checksum);
  // The whole identity is compared, not just the id that led to the file. A file written for
  // collection generation 3 is stale when generation 4 is expected, even though both have the same
  // file name.
  if (!(decoded->identity() == expected)) {
    return artifact_store_unavailable(VectorArtifactLoadStatus::Stale, bytes, checksum);
  }
  return VectorArtifactLoaded<Artifact>{bytes, checksum, std::move(*decoded)};
}

}  // namespace

// A value outside the table gives "unknown".
std::string_view name(VectorArtifactLoadStatus status) {
  return core::enum_name(kVectorArtifactLoadStatusNames, status, "unknown");
}

VectorArtifactStore VectorArtifactStore::durable_local(std::filesystem::path root) {
  return VectorArtifactStore(std::move(root));
}

VectorArtifactStore VectorArtifactStore::in_memory() { return VectorArtifactStore(std::nullopt); }

std::optional<std::filesystem::path> VectorArtifactStore::flat_dir() const {
  if (!root_) return std::nullopt;
  return *root_ / "flat";
}

// Kept apart from the flat directory because file names come from the artifact id alone: a flat
// and an HNSW artifact with the same id would otherwise share one path.
std::optional<std::filesystem::path> VectorArtifactStore::hnsw_dir() const {
  if (!root_) return std::nullopt;
  return *root_ / "hnsw";
}

// max_bytes limits the length of the file, not the memory the decoded artifact takes.
FlatVectorArtifactLoad VectorArtifactStore::load_flat(const VectorFlatArtifactIdentity& expected,
                                                      uint64_t max_bytes) const {
  return load_artifact_store_file<FlatVectorArtifact>(flat_dir(), expected, max_bytes,
                                                      [](std::span<const uint8_t> file) {
                                                        return decode_flat_vector_artifact(file);
                                                      });
}

HnswVectorArtifactLoad VectorArtifactStore::load_hnsw(const VectorFlatArtifactIdentity& expected,
                                                      uint64_t max_bytes) const {
  return load_artifact_store_file<HnswVectorArtifact>(hnsw_dir(), expected, max_bytes,
                                                      [](std::span<const uint8_t> file) {
                                                        return decode_hnsw_vector_artifact(file);
                                                      });
}

std::shared_ptr<const FlatVectorArtifact> VectorArtifactStore::cached_flat_runtime(const VectorArtifactId& artifact_id,
                                                                                   uint64_t checksum) {
  return flat_cache_.lookup(artifact_id, checksum);
}

std::shared_ptr<const CachedHnswArtifact> VectorArtifactStore::cached_hnsw_runtime(const VectorArtifactId& artifact_id,
                                                                                   uint64_t checksum) {
  return hnsw_cache_.lookup(artifact_id, checksum);
}

std::shared_ptr<const FlatVectorArtifact> VectorArtifactStore::insert_flat_runtime(VectorArtifactId artifact_id,
                                                                                   uint64_t checksum,
                                                                                   FlatVectorArtifact artifact) {
  // Estimated in a statement of its own, before the artifact is moved into shared ownership and
  // can no longer be measured.
  const uint64_t bytes = flat_artifact_estimated_bytes(artifact);
  return flat_cache_.insert(std::move(artifact_id), checksum,
                            std::make_shared<const FlatVectorArtifact>(std::move(artifact)), bytes);
}

std::shared_ptr<const CachedHnswArtifact> VectorArtifactStore::insert_hnsw_runtime(VectorArtifactId artifact_id,
                                                                                   uint64_t checksum,
                                                                                   HnswVectorArtifact artifact) {
  // build() takes over the artifact, so the size is asked of the finished runtime. It is read
  // before the call below, which moves the pointer away; as an argument there it could be
  // evaluated after that move.
  auto runtime = std::make_shared<const CachedHnswArtifact>(CachedHnswArtifact::build(std::move(artifact)));
  const uint64_t bytes = runtime->estimated_bytes();
  return hnsw_cache_.insert(std::move(artifact_id), checksum, std::move(runtime), bytes);
}

}  // namespace morvex::engine::data::vector
