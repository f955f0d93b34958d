/*
 * Decodes flat vector artifacts and pins the rows, identity and refusals that result. A shared
 * five-row spec goes through the fixture writer, and the tests vary it either by changing spec
 * fields before writing or by editing a finished payload and sealing it again, so that the
 * checksum passes and a later check has to answer. Offsets into the payload are sums of field
 * sizes, so they hold only while the spec's strings and the layout stay as they are. The last test
 * compares the identity built from a manifest ref with the one read from a file.
 */
#include "engine/data/vector/flat_vector_artifact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/data/vector/hnsw_vector_artifact.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_artifact_writer.h"

namespace morvex::engine::data::vector {
namespace {

constexpr std::string_view kFlatArtifactTestLoss = "data_loss.engine.vector_artifact";

// All bytes get the same value, so two ids differ exactly when their fills differ.
core::BranchId flat_artifact_branch(uint8_t fill) {
  core::BranchId::Bytes bytes;
  bytes.fill(fill);
  return core::BranchId(bytes);
}

// The rows are out of key order, and the key "a" occurs twice, told apart by vector revisions 2
// and 4. The numbers after the metadata are commit version, timestamp and revision, so "ab"
// carries 7, 70 and 3. Several tests keep only the first row, "b", and count its bytes, so a
// change to that row moves their offsets.
test::VectorArtifactFileSpec flat_artifact_spec() {
  test::VectorArtifactFileSpec spec;
  spec.branch_id = flat_artifact_branch(0x11);
  spec.source_branch_id = flat_artifact_branch(0x11);
  // Metric 2 decodes as Euclidean; 0 and 4 are refused in the table below.
  spec.metric = 2;
  spec.rows = {{"b", {1.0f, 2.0f}, R"({"n":1})", 5, 50, 1},
               {"a", {3.0f, 4.0f}, std::nullopt, 6, 60, 2},
               {"ab", {-0.0f, 0.5f}, " {\"x\":[true]} ", 7, 70, 3},
               {"a", {5.0f, 6.0f}, std::nullopt, 8, 80, 4},
               {"", {0.0f, 1.0f}, std::nullopt, 9, 90, 5}};
  return spec;
}

TEST(FlatVectorArtifactTest, DecodesAndSortsRowsStably) {
  const auto spec = flat_artifact_spec();
  ASSERT_OK_AND_ASSIGN(auto artifact, decode_flat_vector_artifact(test::write_flat_vector_artifact(spec)));
  const auto& identity = artifact.identity();
  EXPECT_EQ(identity.artifact_id().as_str(), "artifact-1");
  EXPECT_EQ(identity.branch_id(), flat_artifact_branch(0x11));
  EXPECT_EQ(identity.space().as_str(), "default");
  EXPECT_EQ(identity.collection().as_str(), "docs");
  EXPECT_EQ(identity.vector_dimension(), 2u);
  EXPECT_EQ(identity.metric(), VectorDistanceMetric::Euclidean);
  std::vector<std::string> keys;
  std::vector<uint64_t> revisions;
  for (const auto& row : artifact.rows()) {
    keys.push_back(row.key);
    revisions.push_back(row.vector_revision);
  }
  // The empty key comes first, and "a" comes before its extension "ab". The two "a" rows must keep
  // their file order, revision 2 before 4, which an unstable sort would not promise.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "a", "ab", "b"}));
  EXPECT_EQ(revisions, (std::vector<uint64_t>{5, 2, 4, 3, 1}));
  const auto& ab = artifact.rows()[3];
  EXPECT_EQ(ab.commit_version, 7u);
  EXPECT_EQ(ab.timestamp, 70u);
  // -0.0f compares equal to 0.0f, so only the sign bit shows that the stored float came through
  // unchanged.
  EXPECT_TRUE(std::signbit(ab.embedding[0]));
  ASSERT_TRUE(ab.metadata.has_value());
  // The stored text has a blank on each side of the JSON object, and it must still parse.
  EXPECT_TRUE(ab.metadata->value().contains("x"));

  test::VectorArtifactFileSpec empty = spec;
  empty.rows.clear();
  // A file with no rows is valid and must not be taken for a truncated one.
  ASSERT_OK_AND_ASSIGN(auto no_rows, decode_flat_vector_artifact(test::write_flat_vector_artifact(empty)));
  EXPECT_TRUE(no_rows.rows().empty());
}

// The file with one edit of its payload, resealed so the checksum holds.
template <class Edit>
std::vector<uint8_t> flat_artifact_with(Edit edit) {
  auto spec = flat_artifact_spec();
  // The edit runs after the cut to one row, so it may change rows[0] or clear the rows, but no
  // higher index exists.
  spec.rows.resize(1);
  edit(spec);
  return test::write_flat_vector_artifact(spec);
}

// Code and message together show which check answered, not just that one did. Where two checks
// could fail, the table also fixes their order: dimension 0 is reported as out of range, although
// the row's two values do not match it either.
TEST(FlatVectorArtifactTest, RefusalTable) {
  using Spec = test::VectorArtifactFileSpec;
  struct FlatRefusal {
    std::vector<uint8_t> file;
    std::string code;
    std::string message;  // a trailing "*" compares only the prefix
  };
  const std::string loss(kFlatArtifactTestLoss);
  const std::string invalid = "invalid_argument.engine.vector_artifact";
  auto payload = test::flat_vector_artifact_payload(flat_artifact_spec());
  // Works on a copy, so the shared payload stays intact for later cases. Index 9 is the byte right
  // after the nine-byte magic, the format version.
  auto with_payload_edit = [&](size_t at, uint8_t value) {
    auto edited = payload;
    edited[at] = value;
    return test::seal_vector_artifact(edited);
  };
  // Returns the payload unsealed, because a byte can be added or patched only before sealing; done
  // afterwards, it would run into the checksum check instead.
  auto one_row_payload = [&](auto edit) {
    auto spec = flat_artifact_spec();
    spec.rows.resize(1);
    edit(spec);
    return test::flat_vector_artifact_payload(spec);
  };
  auto extra_byte = one_row_payload([](Spec&) {});
  extra_byte.push_back(0);
  auto two_claimed = one_row_payload([](Spec&) {});
  // The row count stands just before the one row: "b", 2 values, {"n":1}.
  const size_t count_at = two_claimed.size() - (4 + 1 + 8 * 3 + 4 + 8 + 1 + 4 + 7) - 8;
  auto missing_row = two_claimed;
  // The row takes 53 bytes and the count 8, so count_at lies 61 bytes before the end. The count is
  // stored low byte first, so this one byte makes it 2. That is small enough to pass the bound on
  // the count, and decoding fails at the key of the second row.
  missing_row[count_at] = 2;
  auto hnsw_magic = test::flat_vector_artifact_payload(flat_artifact_spec());
  // Both magics are nine bytes long, so the copy shifts no later field.
  std::copy_n("MVHNSWIDX", 9, hnsw_magic.begin());
  // The first two files are too short to hold even the 8-byte checksum. The 32,769 case drops its
  // rows, which leaves the header alone to blame. The source id needs its explicit length of 2,
  // since otherwise the string would end before the NUL and be a plain "a". In the last case the
  // text after the colon is not compared.
  const FlatRefusal cases[] = {
      {{}, loss, "flat vector artifact is truncated"},
      {std::vector<uint8_t>(7, 0), loss, "flat vector artifact is truncated"},
      {test::seal_vector_artifact(hnsw_magic), loss, "flat vector artifact has invalid magic"},
      {with_payload_edit(9, 2), "failed_precondition.engine.vector_artifact",
       "flat vector artifact format version is not supported"},
      {test::seal_vector_artifact(extra_byte), loss, "flat vector artifact has trailing bytes"},
      {test::seal_vector_artifact(missing_row), loss, "flat vector artifact is truncated while reading key"},
      {flat_artifact_with([](Spec& s) { s.metric = 0; }), loss, "flat vector artifact metric is invalid"},
      {flat_artifact_with([](Spec& s) { s.metric = 4; }), loss, "flat vector artifact metric is invalid"},
      {flat_artifact_with([](Spec& s) { s.vector_dimension = 0; }), invalid,
       "flat vector artifact dimension is outside the supported range"},
      {flat_artifact_with([](Spec& s) { s.vector_dimension = 32'769; s.rows.clear(); }), invalid,
       "flat vector artifact dimension is outside the supported range"},
      {flat_artifact_with([](Spec& s) { s.vector_dimension = 3; }), loss,
       "flat vector artifact row dimension does not match identity"},
      {flat_artifact_with([](Spec& s) { s.artifact_id.clear(); }), invalid,
       "artifact id is not a valid vector artifact identity component"},
      {flat_artifact_with([](Spec& s) { s.source_id = std::string("a\0", 2); }), invalid,
       "artifact source id is not a valid vector artifact identity component"},
      {flat_artifact_with([](Spec& s) { s.space = "\xff"; }), loss, "flat vector artifact space is not valid UTF-8"},
      {flat_artifact_with([](Spec& s) { s.collection = "_docs"; }), "invalid_argument.engine.vector_collection_reserved",
       "vector collection name is reserved for engine internals"},
      {flat_artifact_with([](Spec& s) { s.rows[0].key = std::string(1025, 'k'); }), "invalid_argument.engine.vector_key",
       "vector key is too long"},
      {flat_artifact_with([](Spec& s) { s.rows[0].embedding[1] = std::numeric_limits<float>::quiet_NaN(); }), loss,
       "flat vector artifact embedding violates engine limits"},
      {flat_artifact_with([](Spec& s) { s.rows[0].metadata_json = "[]"; }), loss,
       "flat vector artifact metadata violates engine limits"},
      {flat_artifact_with([](Spec& s) { s.rows[0].metadata_json = "{}x"; }), loss,
       "flat vector artifact metadata cannot be decoded: *"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_flat_vector_artifact(c.file);
    // This has to be fatal, because error() may be read only when there is no value.
    ASSERT_FALSE(decoded.has_value()) << c.message;
    EXPECT_EQ(decoded.error().code(), c.code) << c.message;
    if (c.message.ends_with('*')) {
      EXPECT_TRUE(decoded.error().message().starts_with(c.message.substr(0, c.message.size() - 1)))
          << decoded.error().message();
    } else {
      EXPECT_EQ(decoded.error().message(), c.message);
    }
  }
  // The row-count bound and a metadata flag other than 0 or 1, written by hand.
  auto huge = two_claimed;
  // Eight bytes of 0xff claim 2^64 - 1 rows. The message shows that the bound itself refuses the
  // count, before a row is read, unlike missing_row above.
  for (int i = 0; i < 8; ++i) huge[count_at + i] = 0xff;
  test::expect_error(decode_flat_vector_artifact(test::seal_vector_artifact(huge)), kFlatArtifactTestLoss,
                     "flat vector artifact row count exceeds payload size");
  auto flag = two_claimed;
  // The row ends with the flag, a 4-byte length and the 7 characters of {"n":1}, so the flag is
  // the twelfth byte from the end.
  flag[flag.size() - 1 - 4 - 7] = 2;
  test::expect_error(decode_flat_vector_artifact(test::seal_vector_artifact(flag)), kFlatArtifactTestLoss,
                     "flat vector artifact metadata flag is invalid");
}

TEST(FlatVectorArtifactTest, EveryFlippedHeaderAndTrailerByteIsRefused) {
  const auto file = test::write_flat_vector_artifact(flat_artifact_spec());
  // The sum is 116 and ends with the 8-byte row count. The 10, 7 and 4 that follow a 4-byte length
  // are the sizes of "artifact-1", "default" and "docs", so other names in the spec need other
  // numbers here.
  const size_t header = 9 + 1 + 4 + 10 + 16 + 4 + 7 + 4 + 4 + 8 + 4 + 8 + 16 + 8 + 4 + 1 + 8;
  std::vector<size_t> positions;
  for (size_t i = 0; i < header; ++i) positions.push_back(i);
  for (size_t i = file.size() - 8; i < file.size(); ++i) positions.push_back(i);
  for (size_t at : positions) {
    // XOR with a non-zero mask always changes the byte. The 116 header and 8 trailer positions
    // give 372 damaged files, and none is sealed again.
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
      auto damaged = file;
      damaged[at] ^= mask;
      auto flat = decode_flat_vector_artifact(damaged);
      ASSERT_FALSE(flat.has_value()) << at;
      EXPECT_EQ(flat.error().message(), "flat vector artifact checksum does not match") << at;
      // This decoder is given a flat file and must still name the checksum, not the magic. The
      // checksum is compared first, so damage is not mistaken for another kind or version of file.
      auto hnsw = decode_hnsw_vector_artifact(damaged);
      ASSERT_FALSE(hnsw.has_value()) << at;
      EXPECT_EQ(hnsw.error().message(), "HNSW vector artifact checksum does not match") << at;
    }
  }
  // Truncated anywhere: refused, never a crash.
  for (size_t length = 0; length < file.size(); ++length) {
    EXPECT_FALSE(decode_flat_vector_artifact(std::span(file).first(length)).has_value()) << length;
  }
}

TEST(FlatVectorArtifactTest, IdentityFromManifestRefAndFileName) {
  auto spec = flat_artifact_spec();
  // The file's own branch stays 0x11, so the two branches differ and the test can tell which one
  // the ref's identity takes.
  spec.source_branch_id = flat_artifact_branch(0x22);
  const auto file = test::write_flat_vector_artifact(spec);
  auto ref = test::artifact_ref_for(spec, file, VectorArtifactKind::Flat, core::CommitVersion(9));
  const auto space = test::space("default");
  const auto docs = VectorCollectionName::create("docs").value();
  ASSERT_OK_AND_ASSIGN(auto expected, VectorFlatArtifactIdentity::from_manifest_ref_with_kind(
                                          space, docs, 1, ref, VectorArtifactKind::Flat, "not flat"));
  EXPECT_EQ(expected.branch_id(), flat_artifact_branch(0x22));
  EXPECT_EQ(expected.source_branch_id(), flat_artifact_branch(0x22));
  spec.branch_id = flat_artifact_branch(0x22);  // a conforming producer writes the ref's source branch
  // The identities match only when the file holds 0x22 in both branch fields. The first file, with
  // 0x11 as its branch, would not compare equal.
  ASSERT_OK_AND_ASSIGN(auto loaded, decode_flat_vector_artifact(test::write_flat_vector_artifact(spec)));
  EXPECT_EQ(loaded.identity(), expected);
  // The ref is of the Flat kind, so asking for Hnsw fails, and the text passed in comes back as
  // the error message.
  test::expect_error(VectorFlatArtifactIdentity::from_manifest_ref_with_kind(
                         space, docs, 1, ref, VectorArtifactKind::Hnsw, "manifest artifact ref is not an HNSW vector artifact"),
                     "invalid_argument.engine.vector_artifact", "manifest artifact ref is not an HNSW vector artifact");
  // Changes the ref in place, so this step has to follow those that need a valid source id.
  ref.source_id.clear();
  test::expect_error(VectorFlatArtifactIdentity::from_manifest_ref_with_kind(space, docs, 1, ref,
                                                                            VectorArtifactKind::Flat, "not flat"),
                     "invalid_argument.engine.vector_artifact",
                     "artifact source id is not a valid vector artifact identity component");

  ASSERT_OK_AND_ASSIGN(auto name, flat_artifact_file_name(VectorArtifactId::create("abc").value()));
  EXPECT_EQ(name, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.bin");
  ASSERT_OK_AND_ASSIGN(auto other, flat_artifact_file_name(VectorArtifactId::create("abd").value()));
  // 64 hex digits and the four characters of ".bin" make 68. Ids that differ in a single letter
  // must not share a file.
  EXPECT_EQ(other.size(), 68u);
  EXPECT_NE(other, name);
  // The limit is inclusive: 1,024 characters pass and 1,025 do not.
  EXPECT_TRUE(VectorArtifactId::create(std::string(1024, 'a')).has_value());
  EXPECT_FALSE(VectorArtifactId::create(std::string(1025, 'a')).has_value());
}

}  // namespace
}  // namespace morvex::engine::data::vector
