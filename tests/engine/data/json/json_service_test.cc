/*
 * Checks the JSON document service of a database against expected results, above all against a
 * plain map that receives the same changes. A seeded random workload applies single and batch
 * writes to both sides and takes a copy of the map at each commit; reads, history and index
 * entries are then compared for the latest state and for some earlier ones. The remaining tests
 * fix single rules: what writes report, what the limits refuse, how indexes follow their
 * documents, how large a commit or row may be, and how damaged rows are reported. Batches are
 * assembled here from the service's own steps, which read and compute first and commit once at the
 * end.
 */
#include "engine/data/json/json_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "engine/api/database.h"
#include "engine/persistence/data_model_keys.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::json {
namespace {

using nlohmann::json;
using Model = std::map<std::string, json>;

using test::id;
using test::path;
// Dereferences the result without a check, so pass only names that create() accepts.
JsonIndexName index_name(std::string text) { return *JsonIndexName::create(std::move(text)); }

// GoogleTest builds a new fixture for each test, so every test begins with an empty database of
// its own.
class JsonServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::DatabaseOpenSettings settings;
    // 256 MiB, well above the row of almost 16 MiB that StorageBoundsAtTheEdge writes.
    settings.memory_budget_bytes = uint64_t{256} << 20;
    auto opened = api::Database::open_cache(settings);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    db_ = std::move(opened).value();
  }
  // A test that needs a space nobody has written to names its own, such as "fresh" in
  // WriteEdgeCases.
  JsonService service(std::string space = "default") {
    return db_->json(*branch::BranchName::create("default"), *kv::ProductSpace::create(std::move(space))).value();
  }

  std::unique_ptr<api::Database> db_;
};

// --- the model workload ---

struct Snapshot {
  // The timestamp from the commit's receipt; reading as of it must show exactly the documents kept
  // beside it.
  core::Timestamp at;
  Model documents;
};

// Applies the same batches the executor's batch commands assemble: one
// working copy per document, one commit for everything.
EngineResult<std::optional<DataCommitReceipt>> batch_set(const JsonService& service,
                                                         const std::vector<std::tuple<std::string, JsonPath, json>>& items) {
  // The branch record and the definitions are loaded once and used for every item, so the whole
  // batch is computed against one view of the branch.
  MORVEX_ASSIGN_OR_RETURN(auto record, service.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto definitions, service.indexes().load_indexes(record));
  std::map<std::string, JsonAppliedSet> working;
  for (const auto& [doc, at, value] : items) {
    auto found = working.find(doc);
    if (found == working.end()) {
      // apply_set reads the stored document and applies the first change without committing; the
      // final true allows a missing document to be created. It also keeps the previous value,
      // which the index step below needs.
      MORVEX_ASSIGN_OR_RETURN(JsonAppliedSet applied, service.writes().apply_set(record, id(doc), at, value, true));
      working.emplace(doc, std::move(applied));
      continue;
    }
    // Later items for the same document build on the working copy, not on the stored row, which
    // would lose the earlier items. An error returns before the commit, so nothing of the batch is
    // stored.
    json tree = found->second.document.value.tree();
    MORVEX_TRY(set_at_path(tree, at, value));
    MORVEX_ASSIGN_OR_RETURN(found->second.document.value, JsonValue::create(std::move(tree)));
    // The value was assigned straight into the document, so this further change still has to be
    // recorded on it.
    found->second.document.touch();
  }
  std::vector<persistence::RowMutation> mutations;
  for (auto& [doc, applied] : working) {
    MORVEX_ASSIGN_OR_RETURN(StoredBytes encoded, encode_stored_document(applied.document));
    mutations.push_back(
        persistence::RowPut{service.store().row_address(record, applied.document.id), std::move(encoded)});
    // Compares the value before the batch with the final one. If n is set to 5 and then to -3 in
    // one batch, no entry for 5 is ever written.
    for (auto& m : service.indexes().index_mutations_for_change(record, applied.document.id, applied.previous,
                                                                applied.document.value, definitions))
      mutations.push_back(std::move(m));
  }
  // Documents and index entries go into one commit, so no reader sees one without the other. An
  // empty item list would be refused here; the workload sends at least one item.
  MORVEX_ASSIGN_OR_RETURN(auto receipt, service.store().commit_batch(record, std::move(mutations)));
  return std::optional<DataCommitReceipt>(receipt);
}

EngineResult<std::optional<DataCommitReceipt>> batch_delete(const JsonService& service,
                                                            const std::vector<std::pair<std::string, JsonPath>>& items) {
  MORVEX_ASSIGN_OR_RETURN(auto record, service.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto definitions, service.indexes().load_indexes(record));
  std::map<std::string, BatchDeleteState> states;
  for (const auto& [doc, at] : items) {
    auto found = states.find(doc);
    if (found == states.end()) {
      // A missing row and a tombstone are treated alike: the state stays empty, and removals on it
      // answer false.
      MORVEX_ASSIGN_OR_RETURN(auto row, service.store().read_latest_row(record, id(doc)));
      BatchDeleteState state;
      if (row && !row->tombstone) {
        MORVEX_ASSIGN_OR_RETURN(JsonDocument document, service.store().document_from_row(id(doc), *row));
        state = BatchDeleteState::existing(std::move(document));
      }
      found = states.emplace(doc, std::move(state)).first;
    }
    // Only an error ends the batch. A removal that finds nothing returns false, which is not an
    // error, and the next item goes on.
    MORVEX_TRY(found->second.remove(at));
  }
  std::vector<persistence::RowMutation> mutations;
  for (auto& [doc, state] : states) {
    // Documents on which no removal found anything add no rows; otherwise their history would grow
    // by a version with the same content.
    if (!state.changed) continue;
    // No document left in a changed state means that the root was removed, so a delete is written
    // where the others get a put.
    if (state.document) {
      MORVEX_ASSIGN_OR_RETURN(StoredBytes encoded, encode_stored_document(*state.document));
      mutations.push_back(persistence::RowPut{service.store().row_address(record, id(doc)), std::move(encoded)});
    } else {
      mutations.push_back(persistence::RowDelete{service.store().row_address(record, id(doc))});
    }
    std::optional<JsonValue> now;
    if (state.document) now = state.document->value;
    // An empty new value stands for a deleted document and yields only removals of its old
    // entries.
    for (auto& m : service.indexes().index_mutations_for_change(record, id(doc), state.loaded_value, now, definitions))
      mutations.push_back(std::move(m));
  }
  // commit_batch refuses an empty list, so a batch that found nothing must end here with success
  // and no receipt.
  if (mutations.empty()) return std::optional<DataCommitReceipt>();
  MORVEX_ASSIGN_OR_RETURN(auto receipt, service.store().commit_batch(record, std::move(mutations)));
  return std::optional<DataCommitReceipt>(receipt);
}

// The keys come from extract_index_value, so the comparison covers which entries are stored, not
// how a key is encoded. Documents without a usable value at the path get no entry.
std::vector<std::pair<StoredBytes, std::string>> expected_entries(const Model& model,
                                                                  const JsonIndexDefinition& definition) {
  std::vector<std::pair<StoredBytes, std::string>> out;
  for (const auto& [doc, value] : model)
    if (auto key = extract_index_value(value, definition)) out.emplace_back(*key, doc);
  std::sort(out.begin(), out.end());
  return out;
}

// Finds missing entries as well as ones left over from old values. It goes by the definitions the
// service lists, so a test that cares which indexes exist has to check that list itself.
void expect_indexes_exact(const JsonService& service, const Model& model) {
  ASSERT_OK_AND_ASSIGN(auto definitions, service.indexes().list_indexes());
  for (const auto& definition : definitions) {
    ASSERT_OK_AND_ASSIGN(auto stored, service.indexes().index_entries(definition));
    std::vector<std::pair<StoredBytes, std::string>> got;
    for (auto& [key, doc] : stored) got.emplace_back(key, doc.as_str());
    // Both sides are sorted, so only the content counts and not the order in which entries are
    // returned.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected_entries(model, definition)) << definition.name.as_str();
  }
}

// Every read at one state (latest when `at` is absent) against the model.
void expect_state(const JsonService& service, const Model& model, std::optional<core::Timestamp> at,
                  const std::vector<std::string>& ids, const std::vector<std::string>& paths) {
  // The batch calls below take a timestamp or nothing, the single reads take this selector; both
  // must name the same state.
  ReadSelector selector = at ? read_at_timestamp(*at) : read_latest();
  std::vector<JsonGetEntry> entries;
  std::vector<std::optional<json>> wanted;
  for (const std::string& doc : ids) {
    for (const std::string& text : paths) {
      entries.push_back({id(doc), path(text)});
      auto found = model.find(doc);
      // A missing document and a missing path in an existing one both count as absent.
      wanted.push_back(found == model.end() ? std::nullopt : get_at_path(found->second, path(text)));
    }
  }
  // Answers are matched to questions by position, so the size is checked before the loop.
  ASSERT_OK_AND_ASSIGN(auto got, at ? service.reads().batch_get_at(entries, *at) : service.reads().batch_get(entries));
  ASSERT_EQ(got.size(), wanted.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].has_value(), wanted[i].has_value()) << entries[i].id.as_str() << " " << to_string(entries[i].path);
    if (got[i]) {
      EXPECT_EQ(got[i]->value.tree(), *wanted[i]) << entries[i].id.as_str() << " " << to_string(entries[i].path);
    }
    ASSERT_OK_AND_ASSIGN(auto single,
                         service.reads().get_versioned_with_selector(entries[i].id, entries[i].path, selector));
    EXPECT_EQ(single.has_value(), wanted[i].has_value());
  }
  // Of the ids d0 to d13, the prefix "d1" matches d1 and d10 to d13.
  for (std::optional<std::string> prefix : {std::optional<std::string>(), std::optional<std::string>("d1")}) {
    std::vector<std::string> expected;
    // The map iterates in byte order, d1, d10, d11 and so on before d2, and the listing must
    // return ids in that order too.
    for (const auto& [doc, value] : model)
      if (!prefix || doc.starts_with(*prefix)) expected.push_back(doc);
    ASSERT_OK_AND_ASSIGN(uint64_t counted, service.reads().count_with_selector(prefix, selector));
    EXPECT_EQ(counted, expected.size());
    std::vector<std::string> listed;
    std::optional<JsonDocumentId> cursor;
    // Fourteen documents at three a page need five pages. The bound of 100 turns a cursor that
    // does not advance into a failed comparison and not an endless loop.
    for (int pages = 0; pages < 100; ++pages) {
      ASSERT_OK_AND_ASSIGN(JsonListPage page, service.reads().list_with_selector(prefix, cursor, 3, selector));
      for (const auto& item : page.items) listed.push_back(item.as_str());
      EXPECT_EQ(page.has_more, page.cursor.has_value());
      if (!page.has_more) break;
      // The cursor is the last id already returned, so the next page has to begin after it.
      EXPECT_EQ(*page.cursor, page.items.back());
      cursor = page.cursor;
    }
    EXPECT_EQ(listed, expected);
  }
  // The calls below take no selector and can be compared with the latest state only.
  if (at) return;
  // Latest-only reads: existence, scans paged by start id, samples.
  ASSERT_OK_AND_ASSIGN(auto present, service.reads().batch_exists(std::vector<JsonDocumentId>{id(ids[0]), id(ids[1])}));
  EXPECT_EQ(present, (std::vector<bool>{model.contains(ids[0]), model.contains(ids[1])}));
  Model scanned;
  std::optional<JsonDocumentId> start;
  // A page with fewer than four rows is the last. With 12 documents the pages hold 4, 4, 4 and 0
  // rows, so an empty last page is normal.
  for (;;) {
    ASSERT_OK_AND_ASSIGN(auto rows, service.reads().scan(start, 4));
    // The emplace fails for an id seen before, which shows when two pages overlap.
    for (auto& row : rows) EXPECT_TRUE(scanned.emplace(row.key.as_str(), row.value.tree()).second) << row.key.as_str();
    if (rows.size() < 4) break;
    start = id(rows.back().key.as_str() + "\x01");  // the smallest id after it
  }
  EXPECT_EQ(scanned, model);
  ASSERT_OK_AND_ASSIGN(auto all, service.reads().scan(std::nullopt, std::nullopt));
  EXPECT_EQ(all.size(), model.size());
  ASSERT_OK_AND_ASSIGN(JsonSample sample, service.reads().sample(std::nullopt, 3));
  // The total counts all documents, not only the sampled ones. Which ones are picked is left open;
  // each must be a stored document with its current value.
  EXPECT_EQ(sample.total_count, model.size());
  EXPECT_EQ(sample.items.size(), std::min<size_t>(3, model.size()));
  for (const auto& row : sample.items) EXPECT_EQ(row.value.tree(), model.at(row.key.as_str()));
}

// Each step is applied to the map with the same path functions the service is checked for
// elsewhere, and both sides must agree on success or error code. After a change, the map is
// updated first, then the expected history length, then the snapshot.
TEST_F(JsonServiceTest, SeededWorkloadAgreesWithTheModelNowAndAsOfEachCommit) {
  JsonService docs = service();
  // These two indexes exist before any document, so their entries come from writes alone. The
  // third is created halfway over stored documents, which covers the building of entries as well.
  ASSERT_OK(docs.indexes().create_index(index_name("n"), path("n"), JsonIndexType::numeric));
  ASSERT_OK(docs.indexes().create_index(index_name("t"), path("meta.tag"), JsonIndexType::tag));
  std::mt19937 rng(29);
  // The output of mt19937 is fixed by the standard while that of the library's distributions is
  // not, so the plain remainder keeps the sequence the same everywhere. Adding or moving a pick
  // changes all steps after it.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<std::string> ids;
  for (int i = 0; i < 14; ++i) ids.push_back("d" + std::to_string(i));
  // "$" must stay first, because batch sets leave it out by skipping position 0.
  const std::vector<std::string> paths = {"$",           "n",           "x",    "meta.tag", "meta.list", "meta.list[0]",
                                          "meta.list[1]", "a.b.c",       "arr",  "arr[2]",   "meta",      "[0]"};
  // "Red" and "RED" differ as values but share a tag key, so going from one to the other changes
  // the document and not its tag entry.
  const std::vector<json> values = {json(5),         json(-3),          json(2.5),  json("Red"),
                                    json("RED"),     json("blue"),      json(""),   json::array({1, 2, 3}),
                                    json{{"k", 1}},  json(nullptr),     json(true), json::array({"x", json{{"y", 2}}})};
  Model model;
  // Counts committed changes of a document, deletions included, since each adds one row to its
  // history.
  std::map<std::string, size_t> history_length;
  std::vector<Snapshot> snapshots;
  // Copies the map as it is when called, so it must run after the model has been updated; earlier,
  // it would pair the new timestamp with the old documents.
  auto record = [&](const DataCommitReceipt& receipt) { snapshots.push_back({receipt.timestamp, model}); };

  for (int step = 0; step < 260; ++step) {
    // Checked at once, before later writes could add entries that the initial build had missed.
    if (step == 130) {
      ASSERT_OK(docs.indexes().create_index(index_name("x"), path("x"), JsonIndexType::text));
      expect_indexes_exact(docs, model);
    }
    const std::string& doc = ids[pick(ids.size())];
    const JsonPath at = path(paths[pick(paths.size())]);
    // Out of ten, five kinds are sets, two remove a path, and one each deletes a document, sets a
    // batch and deletes a batch.
    const size_t kind = pick(10);
    SCOPED_TRACE(::testing::Message() << "step " << step << " kind " << kind << " " << doc << " " << to_string(at));
    if (kind < 5) {
      json value = values[pick(values.size())];
      // A missing document starts as an empty object, so "a.b.c" can grow in it, while a root set
      // replaces that object with exactly the given value.
      json expected = model.contains(doc) ? model[doc] : json::object();
      auto model_set = set_at_path(expected, at, value);
      auto set = docs.writes().set_or_create(id(doc), at, value);
      if (!model_set) {
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().code(), model_set.error().code());
        // The failed set may have changed expected partway, so that copy is dropped and the model
        // stays as it was.
        continue;
      }
      ASSERT_TRUE(set.has_value()) << set.error().to_string();
      EXPECT_EQ(set->created, !model.contains(doc));
      model[doc] = expected;
      // Counted even if the value is the same as before, since such a set is also committed.
      ++history_length[doc];
      record(set->commit);
    } else if (kind < 7) {
      auto removed = docs.writes().remove(id(doc), at);
      // Comes before any look at the path: removing from a missing document succeeds with nothing
      // deleted, whatever the path.
      if (!model.contains(doc)) {
        ASSERT_OK(removed);
        EXPECT_FALSE(removed->deleted);
        continue;
      }
      json expected = model[doc];
      // delete_at_path removes nothing for "$", but the service deletes the document, so the root
      // case is answered here.
      auto model_removed = at.is_root() ? EngineResult<bool>(true) : delete_at_path(expected, at);
      if (!model_removed) {
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().code(), model_removed.error().code());
        continue;
      }
      ASSERT_TRUE(removed.has_value()) << removed.error().to_string();
      EXPECT_EQ(removed->deleted, *model_removed);
      // Nothing was found, so there is no commit to read and no history to count.
      if (!*model_removed) continue;
      if (at.is_root()) model.erase(doc);
      else model[doc] = expected;
      ++history_length[doc];
      record(*removed->commit);
    } else if (kind == 7) {
      auto removed = docs.writes().delete_document(id(doc));
      ASSERT_OK(removed);
      EXPECT_EQ(removed->deleted, model.contains(doc));
      // erase returns 0 for a document that was not there, and then there is no commit either.
      if (!model.erase(doc)) continue;
      ++history_length[doc];
      record(*removed->commit);
    } else if (kind == 8) {
      std::vector<std::tuple<std::string, JsonPath, json>> items;
      Model expected = model;
      bool fails = false;
      std::set<std::string> touched;
      // One to four items that may name the same document again, which exercises the shared
      // working copy in batch_set.
      for (size_t n = 1 + pick(4); n > 0; --n) {
        const std::string& item_doc = ids[pick(ids.size())];
        json value = values[pick(values.size())];
        JsonPath item_path = path(paths[1 + pick(paths.size() - 1)]);
        if (!expected.contains(item_doc)) expected[item_doc] = json::object();
        // After the first failure the model stops applying sets, as the real batch does. The
        // half-changed copy is never used, because a failed batch must change nothing.
        fails = fails || !set_at_path(expected[item_doc], item_path, value);
        touched.insert(item_doc);
        items.emplace_back(item_doc, item_path, value);
      }
      auto committed = batch_set(docs, items);
      ASSERT_EQ(committed.has_value(), !fails) << (committed ? "" : committed.error().to_string());
      if (fails) continue;
      model = expected;
      // One row per document, however many items changed it.
      for (const auto& t : touched) ++history_length[t];
      record(**committed);
    } else {
      std::vector<std::pair<std::string, JsonPath>> items;
      Model expected = model;
      std::set<std::string> touched;
      bool fails = false;
      for (size_t n = 1 + pick(3); n > 0; --n) {
        const std::string& item_doc = ids[pick(ids.size())];
        JsonPath item_path = path(paths[pick(paths.size())]);
        items.emplace_back(item_doc, item_path);
        // Also true for a document whose root was removed earlier in the same batch: later items
        // on it find nothing and do not fail.
        if (!expected.contains(item_doc)) continue;
        if (item_path.is_root()) {
          expected.erase(item_doc);
          touched.insert(item_doc);
          continue;
        }
        auto removed = delete_at_path(expected[item_doc], item_path);
        if (!removed) fails = true;
        else if (*removed) touched.insert(item_doc);
      }
      auto committed = batch_delete(docs, items);
      ASSERT_EQ(committed.has_value(), !fails);
      if (fails) continue;
      // A receipt is expected exactly when some removal found its target.
      ASSERT_EQ(committed->has_value(), !touched.empty());
      model = expected;
      for (const auto& t : touched) ++history_length[t];
      if (*committed) record(**committed);
    }
  }
  // Makes sure the workload was not mostly refused. It also keeps the step of the loop below above
  // zero.
  ASSERT_GT(snapshots.size(), 100u);
  expect_indexes_exact(docs, model);
  expect_state(docs, model, std::nullopt, ids, paths);
  // With 200 snapshots the step is 33, so states 0, 33, 66 and so on up to 198 are read back.
  for (size_t i = 0; i < snapshots.size(); i += snapshots.size() / 6)
    expect_state(docs, snapshots[i].documents, snapshots[i].at, ids, paths);
  for (const std::string& doc : ids) {
    ASSERT_OK_AND_ASSIGN(auto history, docs.reads().get_versions(id(doc)));
    // An id that was never written has no history at all, which is different from a history ending
    // in a tombstone.
    if (!history_length.contains(doc)) {
      EXPECT_FALSE(history.has_value());
      continue;
    }
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ(history->size(), history_length[doc]) << doc;
    // The newest row comes first, so the front tells whether the document exists now.
    EXPECT_EQ(!history->front().tombstone, model.contains(doc)) << doc;
    if (model.contains(doc)) { EXPECT_EQ(history->front().value->tree(), model[doc]); }
    for (const auto& row : *history) EXPECT_EQ(row.value.has_value(), !row.tombstone);
  }

  // Dropping one index leaves the others' entries as they were.
  ASSERT_OK_AND_ASSIGN(bool dropped, docs.indexes().drop_index(index_name("t")));
  EXPECT_TRUE(dropped);
  ASSERT_OK_AND_ASSIGN(auto left, docs.indexes().list_indexes());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].name.as_str(), "n");
  EXPECT_EQ(left[1].name.as_str(), "x");
  expect_indexes_exact(docs, model);
  // The dropped definition is no longer listed, so one is put together by hand to look for
  // leftover entries. Its zeros stand in the fields for the created version and timestamp.
  ASSERT_OK_AND_ASSIGN(
      auto gone, docs.indexes().index_entries(JsonIndexDefinition{index_name("t"), *kv::ProductSpace::create("default"),
                                                                  path("meta.tag"), 0, 0, JsonIndexType::tag}));
  EXPECT_TRUE(gone.empty());
}

TEST_F(JsonServiceTest, WriteEdgeCases) {
  JsonService docs = service("fresh");
  // A root set of a missing document stores exactly the value, any kind.
  ASSERT_OK_AND_ASSIGN(auto scalar, docs.writes().set_or_create(id("s"), path("$"), json(7)));
  EXPECT_TRUE(scalar.created);
  EXPECT_EQ(scalar.document_version, 1u);
  // The first write into a new space also registered it; only its own row counts.
  EXPECT_EQ(scalar.commit.put_count, 1u);
  // The missing document starts as an empty object, in which the path then creates its key.
  ASSERT_OK_AND_ASSIGN(auto one_key, docs.writes().set_or_create(id("k"), path("a"), json("v")));
  ASSERT_OK_AND_ASSIGN(auto got, docs.reads().get_versioned(id("k"), path("$")));
  EXPECT_EQ(got->value.tree(), json::parse(R"({"a":"v"})"));
  EXPECT_EQ(got->document_version, 1u);
  EXPECT_EQ(got->version, one_key.commit.version);
  // Setting an equal value is not skipped: it commits again and raises the document version.
  ASSERT_OK_AND_ASSIGN(auto same, docs.writes().set_or_create(id("k"), path("a"), json("v")));
  EXPECT_EQ(same.document_version, 2u);
  EXPECT_GT(same.commit.version.get(), one_key.commit.version.get());

  // "zz" does not exist, so there is nothing to delete and no commit. In "a.b" below, "a" exists
  // but holds a string, which is an error.
  ASSERT_OK_AND_ASSIGN(auto missing_path, docs.writes().remove(id("k"), path("zz.y")));
  EXPECT_FALSE(missing_path.deleted);
  EXPECT_FALSE(missing_path.commit.has_value());
  auto wrong_kind = docs.writes().remove(id("k"), path("a.b"));
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_EQ(wrong_kind.error().to_string(), "invalid_argument.engine.json_path_type: JSON path expected object");
  ASSERT_OK_AND_ASSIGN(auto kept, docs.reads().get_versioned(id("k"), path("$")));
  EXPECT_EQ(kept->document_version, 2u);

  ASSERT_OK_AND_ASSIGN(auto whole, docs.writes().remove(id("k"), path("$")));
  EXPECT_TRUE(whole.deleted);
  // A document already deleted and one never written answer alike, and neither gets another
  // tombstone.
  for (std::string_view gone : {"k", "never"}) {
    ASSERT_OK_AND_ASSIGN(auto again, docs.writes().remove(id(std::string(gone)), path("$")));
    EXPECT_FALSE(again.deleted);
    EXPECT_FALSE(again.commit.has_value());
  }
  // A document set again after its deletion counts as new, and its version restarts at 1 instead
  // of continuing from 2.
  ASSERT_OK_AND_ASSIGN(auto reborn, docs.writes().set_or_create(id("k"), path("b"), json(1)));
  EXPECT_TRUE(reborn.created);
  EXPECT_EQ(reborn.document_version, 1u);
  ASSERT_OK_AND_ASSIGN(auto history, docs.reads().get_versions(id("k")));
  ASSERT_TRUE(history.has_value());
  // Newest first: the new document, the tombstone, then versions 2 and 1 of the old one. The two
  // removals that found nothing left no row.
  ASSERT_EQ(history->size(), 4u);
  EXPECT_TRUE((*history)[1].tombstone);
  EXPECT_TRUE((*history)[0].committed_at.has_value());

  // The last argument forbids creation, so a missing document is an error here where set_or_create
  // would make one.
  auto not_allowed = docs.writes().set_inner(id("absent"), path("a"), json(1), false);
  ASSERT_FALSE(not_allowed.has_value());
  EXPECT_EQ(not_allowed.error().to_string(), "not_found.engine.json_document: JSON document does not exist");
  auto empty = docs.store().commit_batch(*docs.branch_record(), {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().to_string(),
            "invalid_argument.engine.json_batch: JSON batch must contain at least one mutation");

  // Two removals of one document in one batch raise its version by two; a
  // removal after the root removal finds nothing.
  ASSERT_OK(docs.writes().set_or_create(id("b"), path("$"), json::parse(R"({"p":1,"q":2})")));
  ASSERT_OK_AND_ASSIGN(auto record, docs.branch_record());
  ASSERT_OK_AND_ASSIGN(auto row, docs.store().read_latest_row(record, id("b")));
  ASSERT_OK_AND_ASSIGN(JsonDocument loaded, docs.store().document_from_row(id("b"), *row));
  BatchDeleteState state = BatchDeleteState::existing(std::move(loaded));
  EXPECT_EQ(state.remove(path("p")), true);
  EXPECT_EQ(state.remove(path("q")), true);
  // The document was loaded at version 1, and each of the two removals added one.
  EXPECT_EQ(state.document->document_version, 3u);
  EXPECT_EQ(state.remove(path("$")), true);
  EXPECT_EQ(state.remove(path("q")), false);
  EXPECT_TRUE(state.changed);
  // A default state stands for a document that was not stored.
  BatchDeleteState absent;
  EXPECT_EQ(absent.remove(path("$")), false);
}

// Each refusal must leave the value, the commit version and the index entries of the stored
// document as they were.
TEST_F(JsonServiceTest, LimitsAndBadPathsLeaveTheDocumentUnchanged) {
  JsonService docs = service();
  ASSERT_OK(docs.indexes().create_index(index_name("n"), path("n"), JsonIndexType::numeric));
  ASSERT_OK_AND_ASSIGN(auto first,
                       docs.writes().set_or_create(id("d"), path("$"), json::parse(R"({"n":1,"arr":[1,2]})")));
  // 100 nested arrays; set below the root object they come to 101 levels.
  json deep = json::array();
  for (int i = 0; i < 99; ++i) deep = json::array({deep});
  json long_array = json::array();
  // Resizes the underlying vector directly to one element more than an array may have.
  long_array.get_ref<json::array_t&>().resize(kMaxJsonArrayElements + 1, json(0));
  struct Case {
    std::string label;
    std::string at;
    json value;
    std::string error;
  };
  // The text in the size case already fills the limit, so its quotes and the rest of the document
  // push it over. "arr" has two elements, so index 2 is the first one past the end.
  const Case cases[] = {
      {"depth", "x", deep, "invalid_argument.engine.json_document_too_deep: JSON document exceeds the maximum nesting depth"},
      {"size", "x", json(std::string(kMaxJsonEncodedBytes, 'x')),
       "invalid_argument.engine.json_document_too_large: JSON document exceeds the maximum encoded size"},
      {"array", "x", long_array,
       "invalid_argument.engine.json_array_too_large: JSON document contains an oversized array"},
      {"past the end", "arr[2]", json(1), "invalid_argument.engine.json_path_not_found: JSON path not found"},
      {"not an object", "n.m", json(1), "invalid_argument.engine.json_path_type: JSON path expected object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto refused = docs.writes().set_or_create(id("d"), path(c.at), c.value);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), c.error);
    ASSERT_OK_AND_ASSIGN(auto kept, docs.reads().get_versioned(id("d"), path("$")));
    // An unchanged commit version shows that the document was not even rewritten with its old
    // value.
    EXPECT_EQ(kept->version, first.commit.version);
    EXPECT_EQ(kept->value.tree(), json::parse(R"({"n":1,"arr":[1,2]})"));
  }
  // Root sets are checked the same way, also for a document not yet stored.
  auto fresh = docs.writes().set_or_create(id("e"), path("$"), json::array({deep}));
  EXPECT_ERROR_CODE(fresh, "invalid_argument.engine.json_document_too_deep");
  ASSERT_OK_AND_ASSIGN(bool exists, docs.reads().exists(id("e")));
  EXPECT_FALSE(exists);
  expect_indexes_exact(docs, Model{{"d", json::parse(R"({"n":1,"arr":[1,2]})")}});
}

TEST_F(JsonServiceTest, IndexEdgeCases) {
  JsonService docs = service("ix");
  ASSERT_OK_AND_ASSIGN(auto empty_index,
                       docs.indexes().create_index(index_name("b"), path("price"), JsonIndexType::numeric));
  ASSERT_OK_AND_ASSIGN(auto listed, docs.indexes().list_indexes());
  ASSERT_EQ(listed.size(), 1u);
  // The definition returned by create_index must match the stored one, creation stamps included.
  EXPECT_EQ(listed[0].created_version, empty_index.created_version);
  EXPECT_EQ(listed[0].created_timestamp, empty_index.created_timestamp);
  EXPECT_GT(empty_index.created_version, 0u);
  // A name can be used once in a space, even if the second index has another field and type.
  auto twice = docs.indexes().create_index(index_name("b"), path("other"), JsonIndexType::tag);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().to_string(), "already_exists.engine.json_index: JSON index already exists");

  // Only the number 5 gets an entry in the numeric index. The string "5" is not converted, and the
  // third document has no price.
  ASSERT_OK(docs.writes().set_or_create(id("five"), path("price"), json(5)));
  ASSERT_OK(docs.writes().set_or_create(id("text"), path("price"), json("5")));
  ASSERT_OK(docs.writes().set_or_create(id("none"), path("status"), json("Open")));
  // Both indexes cover the same field and are created after the documents, so their entries are
  // built from stored values.
  ASSERT_OK_AND_ASSIGN(auto status, docs.indexes().create_index(index_name("aa"), path("status"), JsonIndexType::tag));
  ASSERT_OK_AND_ASSIGN(auto same_path,
                       docs.indexes().create_index(index_name("ab"), path("status"), JsonIndexType::text));
  ASSERT_OK_AND_ASSIGN(listed, docs.indexes().list_indexes());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name.as_str(), "b");  // shorter names first
  EXPECT_EQ(listed[1].name.as_str(), "aa");
  ASSERT_OK_AND_ASSIGN(auto priced, docs.indexes().index_entries(listed[0]));
  ASSERT_EQ(priced.size(), 1u);
  EXPECT_EQ(priced[0].second.as_str(), "five");

  // Same tag key: no entry change; a new key: delete then put.
  ASSERT_OK_AND_ASSIGN(auto record, docs.branch_record());
  auto value = [](std::string_view text) { return std::optional<JsonValue>(*JsonValue::create(json::parse(text))); };
  // These calls only compute mutations and commit nothing, so the stored document stays as it is.
  // The span passes one definition, which keeps the other indexes out of the counts.
  EXPECT_TRUE(docs.indexes()
                  .index_mutations_for_change(record, id("none"), value(R"({"status":"Open"})"),
                                              value(R"({"status":"OPEN"})"), std::span(&status, 1))
                  .empty());
  auto changed = docs.indexes().index_mutations_for_change(record, id("none"), value(R"({"status":"Open"})"),
                                                           value(R"({"status":"closed"})"), std::span(&status, 1));
  ASSERT_EQ(changed.size(), 2u);
  // The delete names the old key and the put the new one, in this order.
  EXPECT_TRUE(std::holds_alternative<persistence::RowDelete>(changed[0]));
  EXPECT_TRUE(std::holds_alternative<persistence::RowPut>(changed[1]));
  // Without a new value only the old entry is removed.
  EXPECT_EQ(docs.indexes()
                .index_mutations_for_change(record, id("none"), value(R"({"status":"Open"})"), std::nullopt,
                                            std::span(&status, 1))
                .size(),
            1u);

  // The price changes from a string to a number, so this document enters the index for the first
  // time, next to "five".
  ASSERT_OK(docs.writes().set_or_create(id("text"), path("price"), json(7.5)));
  ASSERT_OK_AND_ASSIGN(priced, docs.indexes().index_entries(listed[0]));
  EXPECT_EQ(priced.size(), 2u);
  // The text index on the same field must keep its entry; entries belong to an index, not to a
  // field.
  ASSERT_OK_AND_ASSIGN(bool dropped, docs.indexes().drop_index(index_name("aa")));
  EXPECT_TRUE(dropped);
  ASSERT_OK_AND_ASSIGN(auto other, docs.indexes().index_entries(same_path));
  EXPECT_EQ(other.size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto gone, docs.indexes().index_entries(status));
  EXPECT_TRUE(gone.empty());
  // Dropping an unknown name answers false and is not an error.
  ASSERT_OK_AND_ASSIGN(bool never, docs.indexes().drop_index(index_name("zz")));
  EXPECT_FALSE(never);
  // The name is free again after the drop. The new index gets a later version and is filled again
  // from the one document that has a status.
  ASSERT_OK_AND_ASSIGN(auto again, docs.indexes().create_index(index_name("aa"), path("status"), JsonIndexType::tag));
  EXPECT_GT(again.created_version, status.created_version);
  ASSERT_OK_AND_ASSIGN(auto rebuilt, docs.indexes().index_entries(again));
  EXPECT_EQ(rebuilt.size(), 1u);
}

TEST_F(JsonServiceTest, StorageBoundsAtTheEdge) {
  JsonService docs = service();
  ASSERT_OK_AND_ASSIGN(auto record, docs.branch_record());
  // Without any index in this space, each document costs exactly one mutation, so n documents make
  // a commit of n rows.
  auto batch_of = [&](int n) -> EngineResult<DataCommitReceipt> {
    std::vector<persistence::RowMutation> mutations;
    for (int i = 0; i < n; ++i) {
      MORVEX_ASSIGN_OR_RETURN(
          auto applied, docs.writes().apply_set(record, id("b" + std::to_string(i)), path("$"), json{{"i", i}}, true));
      MORVEX_ASSIGN_OR_RETURN(auto encoded, encode_stored_document(applied.document));
      mutations.push_back(
          persistence::RowPut{docs.store().row_address(record, applied.document.id), std::move(encoded)});
    }
    return docs.store().commit_batch(record, std::move(mutations));
  };
  // One row over the bound refuses the whole commit, and the count below shows that not even a
  // part of it was stored. The same ids can therefore be used again for the batch that fits.
  auto over = batch_of(4097);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(), "invalid_argument.engine.persistence: persistence request was invalid: a commit of 4097 row mutations exceeds the bound of 4096");
  ASSERT_OK_AND_ASSIGN(uint64_t none, docs.reads().count(std::nullopt));
  EXPECT_EQ(none, 0u);
  ASSERT_OK_AND_ASSIGN(auto receipt, batch_of(4096));
  EXPECT_EQ(receipt.put_count, 4096u);
  ASSERT_OK_AND_ASSIGN(uint64_t all, docs.reads().count(std::nullopt));
  EXPECT_EQ(all, 4096u);

  // A row is its storage key + value + 38 encoded bytes, at most 16 MiB. The
  // storage key: the 16-byte branch id, 3 bytes naming the storage space and
  // 2 framing bytes, the engine row key (0x01 'j' u16 length "default" id)
  // with its one zero byte escaped, and a 2-byte terminator.
  constexpr size_t kRowLimit = 16'777'216;
  // 21 bytes before the row key, 14 for the row key, 1 for the escaped zero and 2 at the end make
  // 38.
  const size_t storage_key_bytes = 16 + 3 + 2 + (4 + 7 + 3) + 1 + 2;
  // Encodes the same document with an empty text to measure everything around it. Each x adds one
  // byte to that, so the text can be sized to fill the row exactly.
  JsonDocument probe = JsonDocument::create(id("big"), *JsonValue::create(json::array({""})));
  ASSERT_OK_AND_ASSIGN(auto probe_bytes, encode_stored_document(probe));
  const size_t text = kRowLimit - 38 - storage_key_bytes - probe_bytes.size();
  ASSERT_OK_AND_ASSIGN(auto stored,
                       docs.writes().set_or_create(id("big"), path("$"), json::array({std::string(text, 'x')})));
  ASSERT_OK_AND_ASSIGN(auto back, docs.reads().get_versioned(id("big"), path("[0]")));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->value.tree().get_ref<const std::string&>().size(), text);
  // "bug" is as long as "big", so the storage key has the same size and the one extra character
  // alone breaks the limit.
  auto refused = docs.writes().set_or_create(id("bug"), path("$"), json::array({std::string(text + 1, 'x')}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "invalid_argument.engine.persistence: persistence request was invalid: a single committed row exceeds the maximum encodable size");
  ASSERT_OK_AND_ASSIGN(bool exists, docs.reads().exists(id("bug")));
  EXPECT_FALSE(exists);
  EXPECT_EQ(stored.document_version, 1u);
}

TEST_F(JsonServiceTest, DamagedRowsAreReportedNeverRepaired) {
  JsonService docs = service();
  ASSERT_OK(docs.writes().set_or_create(id("d"), path("a"), json(1)));
  ASSERT_OK_AND_ASSIGN(auto record, docs.branch_record());
  // Stores the given bytes as they are, without the encoders that would refuse them, but still
  // through a normal commit on the branch.
  auto put_raw = [&](std::vector<uint8_t> key, persistence::RowClass row_class, std::string_view value) {
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(persistence::RowPut{persistence::RowAddress{std::move(key), record.storage_branch_id, row_class},
                                            StoredBytes(value.begin(), value.end())});
    return docs.store().commit_batch(record, std::move(mutations));
  };
  const auto space = *kv::ProductSpace::create("default");
  const auto definition_key = [&](std::string_view name) {
    return persistence::encode_json_index_key(persistence::RowTag::JsonIndexDefinition, space, name, {});
  };
  // Stored under a name the index name type rejects, so the trouble lies in the key and is
  // reported before the value matters.
  ASSERT_OK(put_raw(definition_key("_hidden"), persistence::RowClass::JsonIndex, "\x01{}"));
  auto listed = docs.indexes().list_indexes();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().to_string(),
            "data_loss.engine.json_index_key: stored JSON index metadata key is not a valid index name");
  // Every write of the space fails the same way; the document stays as it was.
  EXPECT_ERROR_CODE(docs.writes().set_or_create(id("d"), path("a"), json(2)), "data_loss.engine.json_index_key");
  // A damaged definition value can still be dropped, since drop does not decode it.
  ASSERT_OK(put_raw(definition_key("bad"), persistence::RowClass::JsonIndex, "\x02{}"));
  // The row has to be deleted by its address, because drop_index needs a valid name. It must be
  // gone before the listing can report the damaged value of "bad".
  std::vector<persistence::RowMutation> cleanup;
  cleanup.push_back(persistence::RowDelete{
      persistence::RowAddress{definition_key("_hidden"), record.storage_branch_id, persistence::RowClass::JsonIndex}});
  ASSERT_OK(docs.store().commit_batch(record, std::move(cleanup)));
  listed = docs.indexes().list_indexes();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().to_string(),
            "data_loss.engine.json_index: stored JSON index definition has an unknown format version");
  ASSERT_OK_AND_ASSIGN(bool dropped, docs.indexes().drop_index(index_name("bad")));
  EXPECT_TRUE(dropped);
  ASSERT_OK_AND_ASSIGN(auto none, docs.indexes().list_indexes());
  EXPECT_TRUE(none.empty());

  // A document row whose stored id differs from its key.
  ASSERT_OK(put_raw(persistence::encode_json_document_key(space, id("e")), persistence::RowClass::JsonDocument,
                    R"({"id":"x","document_version":1,"updated_at_micros":1,"value":{}})"));
  // The stored text begins directly with the object, without the leading byte that the next row
  // has, so the format is refused before the wrong id is looked at.
  auto unversioned = docs.reads().get_versioned(id("e"), path("$"));
  ASSERT_FALSE(unversioned.has_value());
  EXPECT_EQ(unversioned.error().to_string(),
            "data_loss.engine.json_document: stored JSON document has an unknown format version");
  // The same row with the leading byte in place: now it decodes, and the id "x" no longer fits the
  // key "e".
  ASSERT_OK(put_raw(persistence::encode_json_document_key(space, id("e")), persistence::RowClass::JsonDocument,
                    "\x01{\"id\":\"x\",\"document_version\":1,\"updated_at_micros\":1,\"value\":{}}"));
  // A set reads the stored document first, so it fails and does not overwrite the damaged row.
  auto mismatched = docs.writes().set_or_create(id("e"), path("a"), json(1));
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().to_string(),
            "data_loss.engine.json_document: stored JSON document id does not match its row key");
  // One damaged row fails the whole scan, although "d" could still be read; the scan does not
  // leave it out silently.
  EXPECT_ERROR_CODE(docs.reads().scan(std::nullopt, std::nullopt), "data_loss.engine.json_document");
  ASSERT_OK_AND_ASSIGN(uint64_t counted, docs.reads().count(std::nullopt));  // counting decodes nothing
  // The readable "d" and the damaged "e".
  EXPECT_EQ(counted, 2u);
}

}  // namespace
}  // namespace morvex::engine::data::json
