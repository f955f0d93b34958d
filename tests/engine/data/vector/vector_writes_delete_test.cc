/*
 * Runs the delete paths of the vector write service against a test database and compares what they
 * report, and what later reads return, with expected results. The longest test applies seeded
 * random changes to both the service and an in-memory model, copies the model at each commit, and
 * at the end reads the latest state and the state at each recorded commit timestamp. The other
 * tests fix the per-position answers, the handling of damaged rows, the order in which requests
 * are refused, and the largest commit. Damaged rows are committed straight to the store, past the
 * service. The fixture holds the database and one collection, and its service handles are built
 * from that database on request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/data/vector/vector_service.h"
#include "engine/persistence/data_model_keys.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace {

using test::expect_error;
using test::vector_collection;
using test::vector_config;
using test::vector_embedding;
using test::vector_key;
using test::vector_metadata;

// Matches rows whose top-level `tag` is this exact string. A row without metadata, without a
// `tag`, or with a number there does not match, which the model in the random test computes
// independently.
VectorFilter vector_tag_filter(std::string tag) {
  return VectorFilter{{VectorFilterCondition::create("tag", std::move(tag)).value()}};
}

// Order and duplicates are kept, because the batch answers are compared position by position with
// the names passed in.
std::vector<VectorKey> vector_keys(const std::vector<std::string>& names) {
  std::vector<VectorKey> keys;
  for (const auto& n : names) keys.push_back(vector_key(n));
  return keys;
}

// The latest visible vectors per key, and every revision ever written per
// key (deletes do not reset it).
struct VectorChangeModel {
  // Erased from on each delete. Copying this map after a commit gives the full expected state as
  // of that commit.
  std::map<std::string, VectorVersionedEntry> live;
  // Last revision given to each key. Entries outlive deletes, so a key written, deleted and
  // written again gets revision 2, not 1.
  std::map<std::string, uint64_t> revisions;

  // Mirrors one successful write, whether upsert, patch or new embedding. The arguments are taken
  // by value because callers pass parts of the very entry that is about to be replaced.
  void write(const std::string& key, std::vector<float> values, std::optional<VectorMetadata> metadata,
             const DataCommitReceipt& commit) {
    // The entry is replaced whole, so a caller that wants to keep the old metadata or embedding
    // must pass it in again. A key seen for the first time starts from a count of 0, and the
    // increment before use makes its first revision 1.
    live.insert_or_assign(
        key, VectorVersionedEntry{VectorEntry{key, std::move(values), std::move(metadata), ++revisions[key]},
                                  commit.version, commit.timestamp});
  }
};

class VectorDeleteTest : public ::testing::Test {
 protected:
  // Collections here hold two-value embeddings, so each embedding written by these tests has two
  // values. A fatal failure in this step keeps the test body from running.
  void SetUp() override {
    db_ = test::open_vector_test_database();
    ASSERT_OK(service().collections().create_collection(docs_, vector_config(2)));
  }
  VectorService service() { return test::vector_service_of(*db_); }
  // For tests that care only about keys and metadata; the embedding is fixed.
  void write(const std::string& key, std::optional<VectorMetadata> metadata = std::nullopt) {
    ASSERT_OK(service().writes().upsert(docs_, vector_key(key), vector_embedding({1, 2}), std::move(metadata)));
  }
  // Commits arbitrary bytes as a vector row without going through the write service. The row key
  // is given as bytes too, so a key that no text key could produce can be stored.
  void put_raw(std::vector<uint8_t> row_key, std::vector<uint8_t> value) {
    VectorService s = service();
    // The record supplies the storage branch id for the row address and is also what the commit is
    // made against.
    const auto record = s.branch_record().value();
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(persistence::RowPut{
        persistence::RowAddress{std::move(row_key), record.storage_branch_id, persistence::RowClass::Vector},
        std::move(value)});
    ASSERT_OK(s.store().commit_batch(record, std::move(mutations)));
  }
  // Count the service reports for the collection. The guard on the last line keeps a failed lookup
  // from being dereferenced: the test is marked failed and 0 is returned.
  uint64_t stored_count() {
    auto info = service().collections().collection_info(docs_);
    EXPECT_TRUE(info.has_value() && info->has_value());
    return info && *info ? (*info)->count : 0;
  }
  // Checks each name against the expected map, at the latest state when `at` is empty and
  // otherwise as of that timestamp. Names missing from the map must read as absent, so `names` has
  // to cover each key that could exist, not just the live ones.
  void expect_model(const std::map<std::string, VectorVersionedEntry>& live, const std::vector<std::string>& names,
                    std::optional<core::Timestamp> at) {
    VectorService s = service();
    for (const auto& name : names) {
      SCOPED_TRACE("key '" + name + "'");
      ASSERT_OK_AND_ASSIGN(auto read, at ? s.reads().get_at(docs_, vector_key(name), *at)
                                         : s.reads().get_versioned(docs_, vector_key(name)));
      auto expected = live.find(name);
      if (expected == live.end()) {
        EXPECT_FALSE(read.has_value());
      } else {
        // Fatal, because the entry is dereferenced next. It leaves only this helper; the calling
        // test goes on.
        ASSERT_TRUE(read.has_value());
        // Compares the whole versioned entry: values, metadata, revision, commit version and
        // timestamp.
        EXPECT_EQ(*read, expected->second);
      }
    }
  }

  std::unique_ptr<api::Database> db_;
  const VectorCollectionName docs_ = vector_collection("docs");
};

// Each step predicts the outcome from the model, calls the service, compares, and only then
// changes the model. Steps that change nothing must report no commit and leave no recorded state.
TEST_F(VectorDeleteTest, ChangesAgreeWithAModelLatestAndAsOfEachCommit) {
  // Few names, so that steps keep hitting live, deleted and repeated keys. They include the empty
  // key and a key that is a prefix of another.
  const std::vector<std::string> names = {"", "a", "ab", "b", "zz"};
  // Covers what the tag filter must tell apart: no metadata, a matching string, another string, no
  // `tag` member, and a `tag` that is a number.
  const std::vector<std::optional<std::string>> metadata_texts = {
      std::nullopt, R"({"tag":"x"})", R"({"tag":"y","n":1})", R"({"other":"x"})", R"({"tag":1})"};
  // The fixed seed repeats the same sequence on each run. An added, removed or reordered draw
  // changes the steps that follow it.
  std::mt19937_64 rng(37);
  VectorChangeModel model;
  // Commit timestamp paired with a copy of the live entries right after that commit.
  std::vector<std::pair<core::Timestamp, std::map<std::string, VectorVersionedEntry>>> states;
  // Must be called after the model has taken the change, since it copies the model as it stands.
  // An empty commit records nothing.
  auto committed = [&](const std::optional<DataCommitReceipt>& commit) {
    if (commit) states.emplace_back(commit->timestamp, model.live);
  };

  for (int step = 0; step < 80; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string& name = names[rng() % names.size()];
    // Taken before the operation runs: this is the expected answer for created, updated and
    // deleted.
    const bool live = model.live.contains(name);
    // Out of 12 draws, 3 upsert, 2 patch metadata, 1 replaces the embedding, 2 remove one key, 2
    // delete a batch, 1 deletes by filter, and 1 may delete everything.
    switch (rng() % 12) {
      case 0:
      case 1:
      case 2: {
        std::vector<float> values = {static_cast<float>(step), static_cast<float>(rng() % 5)};
        const auto& text = metadata_texts[rng() % metadata_texts.size()];
        std::optional<VectorMetadata> metadata;
        if (text) metadata = vector_metadata(*text);
        ASSERT_OK_AND_ASSIGN(auto written,
                             service().writes().upsert(docs_, vector_key(name), vector_embedding(values), metadata));
        EXPECT_EQ(written.created, !live);
        // The model goes first, because this call raises the revision that the next line compares.
        model.write(name, values, metadata, written.commit);
        EXPECT_EQ(written.vector_revision, model.revisions[name]);
        committed(written.commit);
        break;
      }
      case 3:
      case 4: {
        const std::string patch_text = rng() % 2 ? R"({"tag":"x"})" : "{\"n\":" + std::to_string(step) + "}";
        const auto patch = VectorMetadataPatch::create(nlohmann::json::parse(patch_text)).value();
        ASSERT_OK_AND_ASSIGN(auto updated, service().writes().update_metadata(docs_, vector_key(name), patch));
        // Fatal on a mismatch, because the commit is dereferenced further down when the key is
        // live.
        ASSERT_EQ(updated.updated, live);
        EXPECT_EQ(updated.commit.has_value(), live);
        if (!live) break;
        const VectorEntry& before = model.live.at(name).entry;
        // A vector without metadata is patched as if it held an empty object.
        nlohmann::json merged = before.metadata ? before.metadata->value() : nlohmann::json::object();
        // Shallow merge: members named in the patch replace the old ones and the rest stay. At
        // step 7, {"tag":"y","n":1} patched with {"n":7} becomes {"tag":"y","n":7}.
        merged.update(nlohmann::json::parse(patch_text));
        model.write(name, before.embedding, VectorMetadata::create(merged).value(), *updated.commit);
        EXPECT_EQ(updated.vector_revision, model.revisions[name]);
        committed(updated.commit);
        break;
      }
      case 5: {
        // Upserts start with the step number, which is at least 0, so a leading -1 marks values
        // written by this path.
        std::vector<float> values = {-1.0f, static_cast<float>(step)};
        ASSERT_OK_AND_ASSIGN(auto updated,
                             service().writes().update_embedding(docs_, vector_key(name), vector_embedding(values)));
        ASSERT_EQ(updated.updated, live);
        if (!live) break;
        // The stored metadata is passed on unchanged, as a new embedding must not touch it.
        model.write(name, values, model.live.at(name).entry.metadata, *updated.commit);
        EXPECT_EQ(updated.vector_revision, model.revisions[name]);
        committed(updated.commit);
        break;
      }
      case 6:
      case 7: {
        ASSERT_OK_AND_ASSIGN(auto removed, service().writes().remove(docs_, vector_key(name)));
        EXPECT_EQ(removed.key, vector_key(name));
        ASSERT_EQ(removed.deleted, live);
        EXPECT_EQ(removed.commit.has_value(), live);
        if (!live) break;
        EXPECT_EQ(removed.commit->delete_count, 1u);
        // Only the live entry goes. The revision count stays, so a later upsert of this name is
        // expected to continue from it.
        model.live.erase(name);
        committed(removed.commit);
        break;
      }
      case 8:
      case 9: {
        std::vector<std::string> chosen;
        // Zero to four names, drawn with repeats, so empty batches and duplicate keys both occur.
        for (size_t n = rng() % 5; n > 0; --n) chosen.push_back(names[rng() % names.size()]);
        std::vector<bool> expected;
        std::set<std::string> seen;
        // Only the first occurrence of a live key counts as deleted. With just "a" live, the
        // request a, a, b expects true, false, false.
        for (const auto& key : chosen) expected.push_back(seen.insert(key).second && model.live.contains(key));
        const uint64_t live_count = std::count(expected.begin(), expected.end(), true);
        ASSERT_OK_AND_ASSIGN(auto batch, service().writes().batch_delete(docs_, vector_keys(chosen)));
        ASSERT_EQ(batch.deleted, expected);
        // A batch that deletes nothing must make no commit; past the next line the commit is known
        // to exist.
        ASSERT_EQ(batch.commit.has_value(), live_count > 0);
        if (live_count == 0) break;
        EXPECT_EQ(batch.commit->delete_count, live_count);
        for (const auto& key : chosen) model.live.erase(key);
        committed(batch.commit);
        break;
      }
      case 10: {
        const std::string tag = rng() % 2 ? "x" : "y";
        std::vector<std::string> matching;
        for (const auto& [key, versioned] : model.live) {
          const auto& metadata = versioned.entry.metadata;
          // A missing `tag` falls back to JSON null, which equals no string, and the number 1 does
          // not equal "x" either. Keys are gathered first and erased later, since erasing here
          // would invalidate the iterator.
          if (metadata && metadata->value().value("tag", nlohmann::json()) == tag) matching.push_back(key);
        }
        ASSERT_OK_AND_ASSIGN(auto bulk, service().writes().delete_by_filter(docs_, vector_tag_filter(tag)));
        ASSERT_EQ(bulk.deleted_count, matching.size());
        ASSERT_EQ(bulk.commit.has_value(), !matching.empty());
        if (matching.empty()) break;
        EXPECT_EQ(bulk.commit->delete_count, matching.size());
        for (const auto& key : matching) model.live.erase(key);
        committed(bulk.commit);
        break;
      }
      default: {
        // One draw in three goes through, so a step wipes the collection with a chance of 1 in 36.
        if (rng() % 3 != 0) break;
        ASSERT_OK_AND_ASSIGN(auto bulk, service().writes().delete_all(docs_));
        ASSERT_EQ(bulk.deleted_count, model.live.size());
        ASSERT_EQ(bulk.commit.has_value(), !model.live.empty());
        model.live.clear();
        committed(bulk.commit);
        // The collection stays, empty.
        EXPECT_EQ(stored_count(), 0u);
        break;
      }
    }
    // Checked after each step, also when nothing changed, so a drift between service and model
    // stops the test at the step that caused it.
    ASSERT_EQ(stored_count(), model.live.size());
  }

  expect_model(model.live, names, std::nullopt);
  // Earlier reads still see the vectors deleted since, at the revisions they had.
  for (const auto& [at, state] : states) {
    SCOPED_TRACE("as of " + std::to_string(at.get()));
    // All names are checked, so a key first written after this timestamp must read as absent here.
    expect_model(state, names, at);
  }
}

// Follows one key through repeated deletes: a missing or already deleted key is an ordinary false
// answer, not an error.
TEST_F(VectorDeleteTest, KeyedDeletesAnswerPerPositionInOneCommit) {
  write("a");
  ASSERT_OK_AND_ASSIGN(auto batch, service().writes().batch_delete(docs_, vector_keys({"a", "b", "a"})));
  // "b" has no row, and the second "a" was already taken by the first position, so three requested
  // keys make a single row delete.
  EXPECT_EQ(batch.deleted, (std::vector<bool>{true, false, false}));
  ASSERT_TRUE(batch.commit.has_value());
  EXPECT_EQ(batch.commit->delete_count, 1u);
  EXPECT_EQ(batch.commit->put_count, 0u);

  // An empty request on an existing collection succeeds with no answers and no commit.
  ASSERT_OK_AND_ASSIGN(auto empty, service().writes().batch_delete(docs_, {}));
  EXPECT_FALSE(empty.commit.has_value());
  EXPECT_TRUE(empty.deleted.empty());

  // Second write of "a" after its first delete, so this one carries revision 2 and the upsert at
  // the end gets 3.
  write("a");
  ASSERT_OK_AND_ASSIGN(auto first, service().writes().remove(docs_, vector_key("a")));
  EXPECT_TRUE(first.deleted);
  EXPECT_EQ(first.commit->delete_count, 1u);
  ASSERT_OK_AND_ASSIGN(auto second, service().writes().remove(docs_, vector_key("a")));
  EXPECT_FALSE(second.deleted);
  EXPECT_FALSE(second.commit.has_value());
  // The count went on past both deletes.
  ASSERT_OK_AND_ASSIGN(auto revived,
                       service().writes().upsert(docs_, vector_key("a"), vector_embedding({0, 1}), std::nullopt));
  EXPECT_TRUE(revived.created);
  EXPECT_EQ(revived.vector_revision, 3u);
}

// Bulk deletes must read the rows they cover, so one damaged row makes them fail with nothing
// deleted. Deletes by key need only the address and still work on such a row.
TEST_F(VectorDeleteTest, DamagedRowsFailBulkDeletesWholeButGoByKey) {
  // Both intact rows match the filter, so a bulk delete that applied its work partly would show up
  // as one of them missing.
  write("a", vector_metadata(R"({"tag":"x"})"));
  write("z", vector_metadata(R"({"tag":"x"})"));
  VectorService s = service();
  const auto space = test::space("default");
  const auto address_of = [&](const std::string& key) {
    return persistence::encode_vector_key(space, docs_, vector_key(key));
  };
  auto non_utf8 = persistence::encode_vector_collection_entry_prefix(space, docs_);
  // The byte 0xFF does not occur in UTF-8, so this row lies in the collection under a key that
  // cannot be decoded as text.
  non_utf8.push_back(0xFF);
  struct Case {
    std::string label;
    std::vector<uint8_t> row_key;
    std::vector<uint8_t> value;
    std::string_view code;
  };
  // Each case breaks one thing: the value bytes, the match between the key in the record and the
  // key it is stored under, or the row key itself. The last case carries a well-formed record, so
  // only its key can cause the error.
  const Case cases[] = {
      {"value not a record", address_of("bad"), {0x01, '{'}, "data_loss.engine.vector_record"},
      {"record of another key", address_of("other"),
       encode_vector_record(
           VectorRecord{docs_, vector_key("moved"), 1, vector_embedding({1, 2}), vector_metadata(R"({"tag":"x"})")})
           .value(),
       "data_loss.engine.vector_record"},
      {"key not UTF-8", non_utf8,
       encode_vector_record(VectorRecord{docs_, vector_key("a"), 1, vector_embedding({1, 2}), std::nullopt}).value(),
       "data_loss.engine.vector_key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    put_raw(c.row_key, c.value);
    // Both bulk deletes must give the same code. The filtered one cannot pass over the row as a
    // mismatch, even where its metadata is unreadable.
    EXPECT_ERROR_CODE(s.writes().delete_all(docs_), c.code);
    EXPECT_ERROR_CODE(s.writes().delete_by_filter(docs_, vector_tag_filter("x")), c.code);
    ASSERT_OK_AND_ASSIGN(auto flags, s.reads().batch_exists(docs_, vector_keys({"a", "z"})));
    // Neither intact row was deleted by the two failed calls.
    EXPECT_EQ(flags, (std::vector<bool>{true, true}));
    // Remove the damaged row again: by key where the key decodes, raw otherwise.
    const auto record = s.branch_record().value();
    // Each case has to leave only "a" and "z" behind, or the next one would run with two damaged
    // rows in the collection.
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(persistence::RowDelete{
        persistence::RowAddress{c.row_key, record.storage_branch_id, persistence::RowClass::Vector}});
    ASSERT_OK(s.store().commit_batch(record, std::move(mutations)));
  }

  // Deleting by key never decodes the value.
  put_raw(address_of("bad"), {0x01, '{'});
  ASSERT_OK_AND_ASSIGN(auto batch, s.writes().batch_delete(docs_, vector_keys({"bad", "a"})));
  EXPECT_EQ(batch.deleted, (std::vector<bool>{true, true}));
  // The batch above deleted this row, so it is stored again for the single-key path.
  put_raw(address_of("bad"), {0x01, '{'});
  ASSERT_OK_AND_ASSIGN(auto single, s.writes().remove(docs_, vector_key("bad")));
  EXPECT_TRUE(single.deleted);
  // "a" went with the batch, which leaves "z" as the only match. The call succeeds now that no
  // damaged row remains.
  ASSERT_OK_AND_ASSIGN(auto bulk, s.writes().delete_by_filter(docs_, vector_tag_filter("x")));
  EXPECT_EQ(bulk.deleted_count, 1u);
}

// When a request is wrong in more than one way, the error returned shows which check comes first.
TEST_F(VectorDeleteTest, RefusalsComeInTheirOrder) {
  const auto missing = vector_collection("missing");
  const auto any = vector_tag_filter("x");
  const std::string_view code = "not_found.engine.vector_collection";
  const std::string_view message = "vector collection does not exist";
  // Even an empty key list is refused here: the collection is looked up before the request counts
  // as having nothing to do.
  expect_error(service().writes().batch_delete(missing, {}), code, message);
  expect_error(service().writes().remove(missing, vector_key("k")), code, message);
  expect_error(service().writes().delete_all(missing), code, message);
  expect_error(service().writes().delete_by_filter(missing, any), code, message);

  // The empty filter is refused before the branch is looked up.
  ASSERT_OK(db_->branches().value().create(test::name("gone")));
  // The handle is obtained while the branch exists and used after its removal, so the branch
  // lookup fails inside the calls below.
  VectorService gone = db_->vector(test::name("gone"), test::space("default")).value();
  ASSERT_OK(db_->branches().value().remove(test::name("gone")));
  // The removed branch and the live one must give the same filter error.
  for (const VectorService& target : {gone, service()}) {
    expect_error(target.writes().delete_by_filter(docs_, VectorFilter{}), "invalid_argument.engine.vector_filter",
                 "vector metadata filter must not be empty for filtered delete");
  }
  expect_error(gone.writes().delete_by_filter(docs_, any), "not_found.engine.branch", "branch `gone` does not exist");
  expect_error(gone.writes().delete_all(docs_), "not_found.engine.branch", "branch `gone` does not exist");
}

// A delete is one commit of at most 4096 row changes. A larger one is refused whole rather than
// split.
TEST_F(VectorDeleteTest, OneCommitUpToTheStorageBoundAndNothingBeyond) {
  // Entries v<from> up to but not including v<to>, all tagged "x" so that the filter matches each
  // of them.
  auto batch_of = [](size_t from, size_t to) {
    std::vector<VectorUpsertEntry> entries;
    for (size_t i = from; i < to; ++i) {
      entries.push_back(
          {vector_key("v" + std::to_string(i)), vector_embedding({1, 2}), vector_metadata("{\"tag\":\"x\"}")});
    }
    return entries;
  };
  // Names v0 to v<count - 1>, the same scheme as the entries above.
  auto keys_of = [](size_t count) {
    std::vector<VectorKey> keys;
    for (size_t i = 0; i < count; ++i) keys.push_back(vector_key("v" + std::to_string(i)));
    return keys;
  };
  const std::string_view code = "invalid_argument.engine.persistence";
  // Loading is bound by the same limit, so 4097 rows take two commits: v0 to v4095, then v4096.
  ASSERT_OK(service().writes().batch_upsert(docs_, batch_of(0, 4096)));
  ASSERT_OK(service().writes().batch_upsert(docs_, batch_of(4096, 4097)));
  EXPECT_ERROR_CODE(service().writes().batch_delete(docs_, keys_of(4097)), code);
  EXPECT_ERROR_CODE(service().writes().delete_all(docs_), code);
  EXPECT_ERROR_CODE(service().writes().delete_by_filter(docs_, vector_tag_filter("x")), code);
  // None of the three refused deletes removed a row.
  EXPECT_EQ(stored_count(), 4097u);

  // Brings the collection down to exactly 4096 rows, the largest number one commit can delete.
  ASSERT_OK(service().writes().remove(docs_, vector_key("v4096")));
  ASSERT_OK_AND_ASSIGN(auto all, service().writes().delete_all(docs_));
  EXPECT_EQ(all.deleted_count, 4096u);
  EXPECT_EQ(all.commit->delete_count, 4096u);
  EXPECT_EQ(stored_count(), 0u);

  // Fills the same keys again, so that the batch path is tried at the bound as well.
  ASSERT_OK(service().writes().batch_upsert(docs_, batch_of(0, 4096)));
  ASSERT_OK_AND_ASSIGN(auto batch, service().writes().batch_delete(docs_, keys_of(4096)));
  EXPECT_EQ(batch.commit->delete_count, 4096u);
  EXPECT_EQ(stored_count(), 0u);
}

}  // namespace
}  // namespace morvex::engine::data::vector
