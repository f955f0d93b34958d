/*
 * Exercises the artifact store in two separate ways: loading encoded files from a directory, and
 * keeping decoded artifacts in memory. The load tests write a good, damaged or mismatched file
 * under the name the store looks for, load it through a newly made store and reduce the result to
 * one comparable outcome, so that the same test body serves flat and HNSW files. The cache test
 * needs no files: it inserts decoded artifacts by id and checksum, then checks hits, replacement
 * and the byte estimates. Its steps build on each other, since each expects the entries left by
 * the earlier ones.
 */
#include "engine/data/vector/vector_artifact_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/vector_artifact_writer.h"
#include "vector_artifact_test_values.h"

namespace morvex::engine::data::vector {
namespace {

enum class ArtifactStoreKind { Flat, Hnsw };

test::VectorArtifactFileSpec artifact_store_spec() {
  test::VectorArtifactFileSpec spec;
  // The keys are listed out of order, and only "b" carries metadata, so the encoded file holds a
  // row of each sort.
  spec.rows = {{"b", {0.0f, 1.0f}, R"({"x":1})", 2, 20, 1}, {"a", {1.0f, 0.0f}, std::nullopt, 1, 10, 1}};
  return spec;
}

std::vector<uint8_t> artifact_store_file(ArtifactStoreKind kind, const test::VectorArtifactFileSpec& spec) {
  return kind == ArtifactStoreKind::Flat ? test::write_flat_vector_artifact(spec) : test::write_hnsw_vector_artifact(spec);
}

// The identity a manifest ref for artifact_store_spec() expects.
VectorFlatArtifactIdentity artifact_store_expected() {
  return test::vector_artifact_test_identity(2, VectorDistanceMetric::Cosine);
}

// Truncation makes each call replace the previous file whole. Both kinds use the same file name
// and differ only in directory. The stream closes on return, so a load that follows sees all the
// bytes.
void write_artifact_store_file(const std::filesystem::path& directory, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(directory);
  std::ofstream out(directory / flat_artifact_file_name(VectorArtifactId::create("artifact-1").value()).value(),
                    std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the last eight bytes with the lowest byte first: a trailer of 01 02 followed by six zero
// bytes gives 0x0201, or 513. The file must hold at least eight bytes, or the index wraps below
// zero.
uint64_t artifact_store_trailer(const std::vector<uint8_t>& file) {
  uint64_t checksum = 0;
  for (int i = 0; i < 8; ++i) checksum |= uint64_t{file[file.size() - 8 + i]} << (8 * i);
  return checksum;
}

// Loads through the store of `root` and flattens the outcome for comparison.
struct ArtifactStoreOutcome {
  std::string status;
  // Empty when the store reports no size, which is distinct from a size of zero; the checksum
  // follows the same rule.
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> checksum;
  size_t rows = 0;
};

ArtifactStoreOutcome load_through_store(const VectorArtifactStore& store, ArtifactStoreKind kind,
                                        const VectorFlatArtifactIdentity& expected, uint64_t max_bytes) {
  // The lambda is generic because the flat and HNSW loads return different variant types. In both,
  // the loaded artifact is the first alternative.
  auto flatten = [](const auto& load) {
    if (const auto* unavailable = std::get_if<VectorArtifactUnavailable>(&load)) {
      return ArtifactStoreOutcome{std::string(name(unavailable->status)), unavailable->bytes, unavailable->checksum, 0};
    }
    const auto& loaded = std::get<0>(load);
    return ArtifactStoreOutcome{"loaded", loaded.bytes, loaded.checksum, loaded.artifact.rows().size()};
  };
  if (kind == ArtifactStoreKind::Flat) return flatten(store.load_flat(expected, max_bytes));
  return flatten(store.load_hnsw(expected, max_bytes));
}

class VectorArtifactStoreLoadTest : public ::testing::TestWithParam<ArtifactStoreKind> {
 protected:
  // Has to agree with the subdirectory the store reads for each kind; otherwise the files written
  // here would be reported as missing.
  std::filesystem::path kind_dir() const {
    return root() / (GetParam() == ArtifactStoreKind::Flat ? "flat" : "hnsw");
  }
  std::filesystem::path root() const { return dir_.path() / "engine-artifacts" / "vector"; }
  // Makes a store for each load, so nothing held by one store object can carry over into the next
  // expectation.
  ArtifactStoreOutcome load(uint64_t max_bytes) const {
    return load_through_store(VectorArtifactStore::durable_local(root()), GetParam(), artifact_store_expected(),
                              max_bytes);
  }

  testing::ScopedTempDir dir_;
};

TEST_P(VectorArtifactStoreLoadTest, StatusesAndBudgets) {
  const auto file = artifact_store_file(GetParam(), artifact_store_spec());
  // No directories (cache database), then no kind directory.
  EXPECT_EQ(load_through_store(VectorArtifactStore::in_memory(), GetParam(), artifact_store_expected(), UINT64_MAX).status,
            "missing");
  // The root itself has not been created yet, and that counts as a missing artifact, not as a
  // failure.
  EXPECT_EQ(load(UINT64_MAX).status, "missing");
  // A directory under the file's name cannot be read as a file.
  std::filesystem::create_directories(kind_dir() / flat_artifact_file_name(VectorArtifactId::create("artifact-1").value()).value());
  {
    const auto outcome = load(UINT64_MAX);
    // Nothing could be read from the directory, so neither a size nor a checksum is reported with
    // the status.
    EXPECT_EQ(outcome.status, "corrupt");
    EXPECT_FALSE(outcome.bytes);
    EXPECT_FALSE(outcome.checksum);
  }
  // The directory has to go first, because the output stream cannot open a path that is a
  // directory.
  std::filesystem::remove_all(kind_dir());

  // Five bytes are too many for a budget of 4, and the size decides before the contents are looked
  // at. A budget of 5 admits them, and only then are they found corrupt. They are too short for an
  // eight-byte trailer, and no checksum is reported.
  write_artifact_store_file(kind_dir(), {1, 2, 3, 4, 5});
  EXPECT_EQ(load(4).status, "over_budget");
  {
    const auto outcome = load(5);
    EXPECT_EQ(outcome.status, "corrupt");
    EXPECT_EQ(outcome.bytes, 5u);
    EXPECT_FALSE(outcome.checksum);
  }

  write_artifact_store_file(kind_dir(), file);
  {
    // The budget is inclusive: exactly the file size loads, and one byte less is refused.
    const auto outcome = load(file.size());
    EXPECT_EQ(outcome.status, "loaded");
    EXPECT_EQ(outcome.bytes, file.size());
    EXPECT_EQ(outcome.checksum, artifact_store_trailer(file));
    EXPECT_EQ(outcome.rows, 2u);
  }
  EXPECT_EQ(load(file.size() - 1).status, "over_budget");

  // Another collection generation decodes but is not the expected artifact.
  auto regenerated = artifact_store_spec();
  // The one field that differs from the expected identity. The file is otherwise well formed, so
  // its size and checksum are still reported along with the stale status.
  regenerated.collection_generation = 2;
  const auto stale_file = artifact_store_file(GetParam(), regenerated);
  write_artifact_store_file(kind_dir(), stale_file);
  {
    const auto outcome = load(UINT64_MAX);
    EXPECT_EQ(outcome.status, "stale");
    EXPECT_EQ(outcome.bytes, stale_file.size());
    EXPECT_EQ(outcome.checksum, artifact_store_trailer(stale_file));
  }
}

// Every flipped header or trailer byte is corrupt for the caller, never an
// error, and the checksum reported is the one computed from the file.
TEST_P(VectorArtifactStoreLoadTest, DamagedFilesAreCorrupt) {
  const auto file = artifact_store_file(GetParam(), artifact_store_spec());
  // Magic, version and identity, plus the settings of an HNSW file.
  const size_t header_bytes = 10 + 4 + 10 + 16 + 4 + 7 + 4 + 4 + 8 + 4 + 8 + 16 + 8 + 4 + 1 +
                              (GetParam() == ArtifactStoreKind::Hnsw ? 20 : 0);
  // The header sum is 108 bytes for a flat file and 128 for HNSW, so 116 or 136 positions are
  // tried with the trailer. The 10, 7, 4 and 8 that each follow a 4 match the lengths of
  // "artifact-1", "default", "docs" and "source-1"; changing those names in the test identity
  // changes the sum.
  std::vector<size_t> positions;
  for (size_t i = 0; i < header_bytes; ++i) positions.push_back(i);
  for (size_t i = file.size() - 8; i < file.size(); ++i) positions.push_back(i);
  for (size_t position : positions) {
    SCOPED_TRACE(position);
    auto damaged = file;
    // XOR with a nonzero value is sure to change the byte, and starting from a fresh copy keeps
    // the damage to a single position.
    damaged[position] ^= 0x5a;
    write_artifact_store_file(kind_dir(), damaged);
    const auto outcome = load(UINT64_MAX);
    EXPECT_EQ(outcome.status, "corrupt");
    EXPECT_EQ(outcome.bytes, file.size());
    // What the damaged payload hashes to, whatever its trailer holds.
    const auto resealed = test::seal_vector_artifact({damaged.begin(), damaged.end() - 8});
    // When the flipped byte lies in the trailer, the payload is intact, so this is the checksum of
    // the undamaged file and not the one the damaged file stores.
    EXPECT_EQ(outcome.checksum, artifact_store_trailer(resealed));
  }
  // Rows cut short under a valid trailer.
  auto payload = GetParam() == ArtifactStoreKind::Flat ? test::flat_vector_artifact_payload(artifact_store_spec())
                                                       : test::hnsw_vector_artifact_payload(artifact_store_spec(), {});
  // Cutting before sealing makes the checksum agree with the shortened payload, so the refusal has
  // to come from decoding the rows.
  payload.resize(payload.size() - 3);
  write_artifact_store_file(kind_dir(), test::seal_vector_artifact(payload));
  EXPECT_EQ(load(UINT64_MAX).status, "corrupt");
}

// Without this, GoogleTest has no parameters with which to run the tests above.
INSTANTIATE_TEST_SUITE_P(BothKinds, VectorArtifactStoreLoadTest,
                         ::testing::Values(ArtifactStoreKind::Flat, ArtifactStoreKind::Hnsw));

TEST(VectorArtifactStoreCacheTest, HitsReplacementsAndEstimates) {
  auto store = VectorArtifactStore::in_memory();
  // Each cache has its own default budget of 256 * 1024 * 1024 bytes.
  EXPECT_EQ(store.flat_cache_bytes(), 268'435'456u);
  EXPECT_EQ(store.hnsw_cache_bytes(), 268'435'456u);
  const auto id = VectorArtifactId::create("artifact-1").value();
  const auto rows = test::clustered_vector_artifact_rows(3, 50, 4, 3);
  ASSERT_OK_AND_ASSIGN(auto flat, FlatVectorArtifact::create(test::vector_artifact_test_identity(4, VectorDistanceMetric::Cosine), rows));

  EXPECT_EQ(store.cached_flat_runtime(id, 1), nullptr);
  const auto inserted = store.insert_flat_runtime(id, 1, flat);
  // Each row is charged 4 values of 4 bytes plus 64, which is 80 bytes, so 50 rows come to 4000.
  EXPECT_EQ(store.flat_used_bytes(), 50u * (4 * 4 + 64));
  // Compares pointers: a hit hands out the inserted object itself, not an equal copy.
  EXPECT_EQ(store.cached_flat_runtime(id, 1), inserted);
  // Another checksum misses and leaves the entry; inserting under it
  // replaces the entry, and only the new one counts.
  EXPECT_EQ(store.cached_flat_runtime(id, 2), nullptr);
  EXPECT_EQ(store.flat_cached_ids().size(), 1u);
  auto fewer_rows = rows;
  fewer_rows.resize(10);
  ASSERT_OK_AND_ASSIGN(auto smaller,
                       FlatVectorArtifact::create(test::vector_artifact_test_identity(4, VectorDistanceMetric::Cosine), fewer_rows));
  const auto replaced = store.insert_flat_runtime(id, 2, smaller);
  // Ten rows of 80 bytes give 800; the 4000 bytes of the replaced entry are no longer counted.
  EXPECT_EQ(store.flat_used_bytes(), 10u * (4 * 4 + 64));
  EXPECT_EQ(store.cached_flat_runtime(id, 1), nullptr);
  EXPECT_EQ(store.cached_flat_runtime(id, 2), replaced);
  // The replaced artifact lives on for whoever still holds it.
  EXPECT_EQ(inserted->rows().size(), 50u);

  // The HNSW cache builds the graph once and serves it by checksum.
  const auto runtime = store.insert_hnsw_runtime(id, 7, test::vector_artifact_test_hnsw(VectorDistanceMetric::Euclidean, 4, rows));
  EXPECT_EQ(runtime->index().size(), 50u);
  // Each row is charged 16 bytes of values, 16 * 16 for links under m = 16, and 128 more: 400
  // bytes, or 20000 for 50 rows.
  EXPECT_EQ(runtime->estimated_bytes(), 50u * (4 * 4 + 16 * 16 + 128));
  EXPECT_EQ(store.hnsw_used_bytes(), runtime->estimated_bytes());
  EXPECT_EQ(store.cached_hnsw_runtime(id, 7), runtime);
  EXPECT_EQ(store.cached_hnsw_runtime(id, 8), nullptr);
  // The two caches are apart.
  EXPECT_EQ(store.flat_used_bytes(), 10u * (4 * 4 + 64));
}

}  // namespace
}  // namespace morvex::engine::data::vector
