/*
 * Pins the stored form of a vector index manifest: one format byte, then a JSON envelope with a
 * checksum and a body. Most cases encode a fixture manifest, cut out its canonical body, edit that
 * text and wrap it again before decoding. The checksum is taken over the canonical writing of what
 * was read, not over the stored text, so an edited body needs a sum that fits its meaning. The
 * order of the refusals, the size bound and the caps set for a child fork are covered too.
 */
#include "engine/data/vector/vector_index_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/fnv1a.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::vector {
namespace {

// Fills the whole id with one byte, so its text is predictable: 0x01 gives
// 01010101-0101-0101-0101-010101010101, which the tests search for and replace.
core::BranchId id(uint8_t fill) {
  core::BranchId::Bytes bytes;
  bytes.fill(fill);
  return core::BranchId(bytes);
}

// The source id holds a newline, a control byte, a slash and DEL to exercise JSON escaping, and
// the checksum is the largest u64, which would lose digits if it passed through a double. An
// absent cap means no limit on the fork version.
VectorArtifactRef ref(std::string artifact, std::optional<uint64_t> cap) {
  return VectorArtifactRef{.artifact_id = std::move(artifact),
                           .source_id = "src\n\x01/\x7f",
                           .source_branch_id = id(0x01),
                           .source_generation = 3,
                           .covered_commit_version = core::CommitVersion(40),
                           .fork_version_cap = cap ? std::optional(core::CommitVersion(*cap)) : std::nullopt,
                           .index_kind = VectorArtifactKind::Hnsw,
                           .vector_dimension = 8,
                           .metric = VectorDistanceMetric::DotProduct,
                           .vector_count = 100,
                           .derived_bytes = 4096,
                           .checksum = 18'446'744'073'709'551'615ULL};
}

// Other tests search for these members as literal text, such as "policy_version":1 or
// "collection":"c", so a changed value here has to be changed there as well.
VectorIndexManifest manifest(std::vector<VectorArtifactRef> refs) {
  return VectorIndexManifest{.manifest_generation = 3,
                             .branch_id = id(0x01),
                             .branch_generation = 2,
                             .space = kv::ProductSpace::create("s").value(),
                             .collection = VectorCollectionName::create("c").value(),
                             .collection_generation = 7,
                             .policy_version = 1,
                             .artifact_refs = std::move(refs),
                             .active_delta_count = 5};
}

// Puts the format byte before the envelope and checks nothing, so malformed envelopes can be
// stored as well.
std::vector<uint8_t> stored(std::string_view envelope) {
  std::vector<uint8_t> value = {0x01};
  value.insert(value.end(), envelope.begin(), envelope.end());
  return value;
}

// A body text with its true checksum in an envelope.
std::vector<uint8_t> sealed(const std::string& body) {
  // The sum is taken over the text exactly as given. It therefore agrees with the decoder's only
  // if the body is already canonical; for bodies that cannot be read this does not matter, because
  // reading fails before there is anything to hash.
  return stored("{\"checksum\":" + std::to_string(core::fnv1a64(body)) + ",\"body\":" + body + "}");
}

// Works only on the encoder's own layout: the body must be the last member and the envelope must
// end in a single brace. The 7 is the length of "body": with its quotes and colon, and the final
// minus 1 drops the envelope's closing brace.
std::string body_of(const std::vector<uint8_t>& value) {
  const std::string text(value.begin() + 1, value.end());
  const size_t start = text.find("\"body\":") + 7;
  return text.substr(start, text.size() - start - 1);
}

TEST(VectorIndexManifestTest, RoundTripsInCanonicalForm) {
  for (const auto& original : {manifest({}), manifest({ref("a", std::nullopt), ref("b", 9)})}) {
    ASSERT_OK_AND_ASSIGN(auto value, encode_vector_index_manifest(original));
    EXPECT_EQ(value[0], 0x01);
    const std::string body = body_of(value);
    // Rebuilding the envelope from the extracted body fixes the member order, the absence of
    // spaces and the checksum together, which a round trip alone would not notice.
    EXPECT_EQ(std::string(value.begin() + 1, value.end()),
              "{\"checksum\":" + std::to_string(core::fnv1a64(body)) + ",\"body\":" + body + "}");
    ASSERT_OK_AND_ASSIGN(auto decoded, decode_vector_index_manifest(value));
    EXPECT_EQ(decoded, original);
  }
  ASSERT_OK_AND_ASSIGN(auto empty, encode_vector_index_manifest(manifest({})));
  EXPECT_TRUE(body_of(empty).ends_with("\"artifact_refs\":[],\"active_delta_count\":5}"));
  ASSERT_OK_AND_ASSIGN(auto full, encode_vector_index_manifest(manifest({ref("a", std::nullopt)})));
  EXPECT_NE(body_of(full).find("\"source_id\":\"src\\n\\u0001/\x7f\""), std::string::npos);
  EXPECT_NE(body_of(full).find("\"fork_version_cap\":null"), std::string::npos);
}

// Every envelope in the loop carries the sum of the canonical body, though the text differs:
// members swapped, an array in place of an object, added whitespace, an unlisted member. They
// decode because the sum is compared with the body as written again after reading.
TEST(VectorIndexManifestTest, ReadersTakeOtherLayoutsOfTheSameBody) {
  const std::string canonical = body_of(encode_vector_index_manifest(manifest({ref("a", 4)})).value());
  const uint64_t sum = core::fnv1a64(canonical);
  std::string spaced = canonical;
  // Position 1 is just after the opening brace, so the text goes before the first member and the
  // body stays valid JSON.
  spaced.insert(1, " \n");
  std::string extra = canonical;
  extra.insert(1, "\"unlisted\":[1,{\"x\":2}],");
  const std::string body_first = "{\"body\":" + canonical + ",\"checksum\":" + std::to_string(sum) + "}";
  const std::string as_array = "[" + std::to_string(sum) + "," + canonical + "]";
  for (const std::string& envelope :
       {body_first, as_array, "{\"checksum\":" + std::to_string(sum) + ",\"body\":" + spaced + "}  ",
        "{\"checksum\":" + std::to_string(sum) + ",\"body\":" + extra + "}"}) {
    ASSERT_OK_AND_ASSIGN(auto decoded, decode_vector_index_manifest(stored(envelope)));
    EXPECT_EQ(decoded, manifest({ref("a", 4)})) << envelope;
  }
  // Optional ref members.
  std::string bare = canonical;
  bare.erase(bare.find("\"covered_commit_version\":40,"), std::string("\"covered_commit_version\":40,").size());
  bare.erase(bare.find("\"fork_version_cap\":4,"), std::string("\"fork_version_cap\":4,").size());
  // The checksum covers the canonical writing of what was read: the defaults.
  std::string read_back = canonical;
  // The lengths 27 and 20 are those of "covered_commit_version":40 and "fork_version_cap":4. The
  // left-out members read as 0 and null, so those values must stand in the text that is hashed.
  read_back.replace(read_back.find("\"covered_commit_version\":40"), 27, "\"covered_commit_version\":0");
  read_back.replace(read_back.find("\"fork_version_cap\":4"), 20, "\"fork_version_cap\":null");
  ASSERT_OK_AND_ASSIGN(auto defaults, decode_vector_index_manifest(stored(
                                          "{\"checksum\":" + std::to_string(core::fnv1a64(read_back)) +
                                          ",\"body\":" + bare + "}")));
  EXPECT_EQ(defaults.artifact_refs[0].covered_commit_version.get(), 0u);
  EXPECT_FALSE(defaults.artifact_refs[0].fork_version_cap.has_value());
}

// Several cases break more than one rule, or carry a valid sum, so that the message tells which
// check comes first. The text edits rely on the canonical layout of a manifest with a single ref.
TEST(VectorIndexManifestTest, RefusalsInOrder) {
  const std::string canonical = body_of(encode_vector_index_manifest(manifest({ref("a", 4)})).value());
  // Replaces the first occurrence only. The searched text must be in the canonical body: otherwise
  // find gives npos and replace throws std::out_of_range.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string body = canonical;
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  // One byte over 65,536 and filled with 0x02, itself an unknown format byte: the size message
  // shows that the length is checked before the format.
  std::vector<uint8_t> too_large(65'537, 0x02);
  std::string two_refs = canonical;
  // Takes the one ref from its opening to its closing brace, leaving out the array brackets. The
  // copy is then inserted before the closing bracket, giving two refs with the same identity.
  const std::string ref_text = two_refs.substr(two_refs.find("[{") + 1, two_refs.find("}]") - two_refs.find("[{"));
  two_refs.insert(two_refs.find("}]") + 1, "," + ref_text);
  struct ManifestRefusalCase {
    std::vector<uint8_t> value;
    std::string code;
    std::string message;
  };
  const std::string loss = "data_loss.engine.vector_index_manifest";
  // The cases run from size and format through reading and the checksum to the rules on the
  // content. The generation edit keeps the old sum and so stops at the checksum, while the policy,
  // identity, dimension and duplicate cases are sealed with matching sums to get past it. An
  // unsupported policy version is a failed precondition, not data loss, as the value itself is
  // intact.
  const std::vector<ManifestRefusalCase> cases = {
      {too_large, loss, "stored vector index manifest is too large"},
      {{}, loss, "stored vector index manifest has an unknown format version"},
      {{0x02, '{', '}'}, loss, "stored vector index manifest has an unknown format version"},
      {stored("{\"checksum\":1}"), loss, "stored vector index manifest cannot be decoded: missing field `body`"},
      {stored("{\"checksum\":1,\"checksum\":1,\"body\":" + canonical + "}"), loss,
       "stored vector index manifest cannot be decoded: duplicate field `checksum`"},
      {sealed(replaced("\"checksum\":18446744073709551615", "\"vector_count\":1")), loss,
       "stored vector index manifest cannot be decoded: duplicate field `vector_count`"},
      {sealed(replaced(",\"checksum\":18446744073709551615", "")), loss,
       "stored vector index manifest cannot be decoded: missing field `checksum`"},
      {stored("{\"checksum\":" + std::to_string(core::fnv1a64(canonical)) + ",\"body\":" +
              replaced("\"manifest_generation\":3", "\"manifest_generation\":4") + "}"),
       loss, "stored vector index manifest checksum does not match"},
      {sealed(replaced("\"policy_version\":1", "\"policy_version\":2")),
       "failed_precondition.engine.vector_index_manifest", "vector index manifest policy version is not supported"},
      {sealed(replaced("\"source_id\":\"src\\n\\u0001/\x7f\"", "\"source_id\":\"\"")), loss,
       "stored vector index manifest contains an empty artifact identity"},
      {sealed(replaced("\"vector_dimension\":8", "\"vector_dimension\":0")), loss,
       "stored vector index manifest contains an invalid dimension"},
      {sealed(two_refs), loss, "stored vector index manifest contains duplicate artifact refs"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_vector_index_manifest(c.value);
    ASSERT_FALSE(decoded.has_value()) << c.message;
    EXPECT_EQ(decoded.error().code(), c.code);
    EXPECT_EQ(decoded.error().message(), c.message);
  }
  // Over the width of a u16, a non-canonical id: reading errors.
  for (const auto& body : {replaced("\"policy_version\":1", "\"policy_version\":65536"),
                           replaced(core::to_string(id(0x01)), "01010101-0101-0101-0101-01010101010A")}) {
    auto decoded = decode_vector_index_manifest(sealed(body));
    ASSERT_FALSE(decoded.has_value());
    // Only the prefix is pinned, since what matters here is that these bodies fail while being
    // read and not at the checksum.
    EXPECT_TRUE(decoded.error().message().starts_with("stored vector index manifest cannot be decoded: "))
        << decoded.error().message();
  }
}

TEST(VectorIndexManifestTest, ChecksumIsStandardFnv1a64) {
  // The published FNV-1a 64 test vectors; the storage engine's bloom-filter
  // hash gives the same values.
  EXPECT_EQ(core::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(core::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(core::fnv1a64("foobar"), 0x85944171f73967e8ULL);
  const auto value = encode_vector_index_manifest(manifest({})).value();
  const std::string text(value.begin() + 1, value.end());
  EXPECT_TRUE(text.ends_with(",\"artifact_refs\":[],\"active_delta_count\":5}}")) << text;
  // The body is taken from the value itself, so this pins the envelope around it and ties the
  // stored sum to the hash checked above.
  EXPECT_EQ(text, "{\"checksum\":" + std::to_string(core::fnv1a64(body_of(value))) + ",\"body\":" + body_of(value) + "}");
}

TEST(VectorIndexManifestTest, TypedMembersReadThroughTheirReaders) {
  const std::string canonical = body_of(encode_vector_index_manifest(manifest({ref("a", 4)})).value());
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string body = canonical;
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  // The checksum covers the canonical writing of what was read, whatever form it came in.
  auto with_checksum_of = [](const VectorIndexManifest& read_as, const std::string& body) {
    // Encodes the manifest the decoder should arrive at and hashes that body, then stores the sum
    // beside the differently written one. Using sealed here would fail, because its sum would
    // cover the text as given.
    const std::string canonical_body = body_of(encode_vector_index_manifest(read_as).value());
    return stored("{\"checksum\":" + std::to_string(core::fnv1a64(canonical_body)) + ",\"body\":" + body + "}");
  };
  // Unit variants also come as {"name":null}; optional ref members may be left out.
  for (const auto& body : {replaced("\"metric\":\"dot_product\"", "\"metric\":{\"dot_product\":null}"),
                           replaced("\"index_kind\":\"hnsw\"", "\"index_kind\":{\"hnsw\":null}")}) {
    ASSERT_OK_AND_ASSIGN(auto decoded, decode_vector_index_manifest(with_checksum_of(manifest({ref("a", 4)}), body)));
    EXPECT_EQ(decoded, manifest({ref("a", 4)}));
  }
  // Spells out what the left-out members must read as: covered version 0 and no cap. The same
  // manifest supplies the expected sum, so a different default would already fail at the checksum.
  auto lean_ref = ref("a", std::nullopt);
  lean_ref.covered_commit_version = core::CommitVersion(0);
  ASSERT_OK_AND_ASSIGN(auto lean, decode_vector_index_manifest(with_checksum_of(
                                      manifest({lean_ref}),
                                      replaced("\"covered_commit_version\":40,\"fork_version_cap\":4,", ""))));
  EXPECT_EQ(lean, manifest({lean_ref}));
  const std::string decode = "stored vector index manifest cannot be decoded: ";
  // Errors from the typed readers keep their own text behind the common prefix; for the reserved
  // collection name that includes the inner error code.
  const std::pair<std::string, std::string> refusals[] = {
      {replaced(core::to_string(id(0x01)), "not-a-branch"), decode + "invalid branch id text"},
      {replaced("\"collection\":\"c\"", "\"collection\":\"_c\""),
       decode + "invalid_argument.engine.vector_collection_reserved: vector collection name is reserved for engine internals"},
      {replaced("\"index_kind\":\"hnsw\"", "\"index_kind\":{\"ivf\":null}"),
       decode + "unknown variant `ivf`, expected `flat` or `hnsw`"},
  };
  for (const auto& [body, message] : refusals) {
    auto decoded = decode_vector_index_manifest(sealed(body));
    ASSERT_FALSE(decoded.has_value()) << message;
    EXPECT_EQ(decoded.error().message(), message);
  }
}

TEST(VectorIndexManifestTest, EncodeBoundAndChildForkCaps) {
  auto big = manifest({});
  // A ref takes about 325 bytes of compact JSON, so 200 of them come to roughly 65,000 bytes and
  // pass the bound only narrowly; shorter fixture values or fewer refs could fit. The ids differ,
  // so duplicates play no part.
  for (int i = 0; i < 200; ++i) big.artifact_refs.push_back(ref("artifact-" + std::to_string(i), std::nullopt));
  auto refused = encode_vector_index_manifest(big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.vector_index_manifest");
  EXPECT_EQ(refused.error().message(), "vector index manifest is too large");

  const auto parent = manifest({ref("none", std::nullopt), ref("below", 30), ref("above", 70)});
  // The fork is at version 50, and each cap becomes the smaller of its old value and 50: none
  // gives 50, 30 stays 30, and 70 drops to 50. A child must not see rows its parent committed
  // after the fork.
  const auto child = parent.materialize_for_child_fork(id(0x22), 4, core::CommitVersion(50));
  EXPECT_EQ(child.manifest_generation, 1u);
  EXPECT_EQ(child.branch_id, id(0x22));
  EXPECT_EQ(child.branch_generation, 4u);
  EXPECT_EQ(child.space, parent.space);
  EXPECT_EQ(child.collection_generation, parent.collection_generation);
  EXPECT_EQ(child.active_delta_count, parent.active_delta_count);
  ASSERT_EQ(child.artifact_refs.size(), 3u);
  EXPECT_EQ(child.artifact_refs[0].fork_version_cap->get(), 50u);
  EXPECT_EQ(child.artifact_refs[1].fork_version_cap->get(), 30u);
  EXPECT_EQ(child.artifact_refs[2].fork_version_cap->get(), 50u);
  // The child gets its own branch id, but the refs still name the branch that built the artifacts.
  // The parent's refs keep their caps, so the child works on copies.
  EXPECT_EQ(child.artifact_refs[0].source_branch_id, id(0x01));
  EXPECT_FALSE(parent.artifact_refs[0].fork_version_cap.has_value());
}

}  // namespace
}  // namespace morvex::engine::data::vector
