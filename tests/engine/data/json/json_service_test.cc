#include "engine/data/json/json_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "engine/api/database.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::json {
namespace {

using nlohmann::json;
using Model = std::map<std::string, json>;

JsonDocumentId id(std::string text) { return *JsonDocumentId::create(std::move(text)); }
JsonPath path(std::string_view text) { return *JsonPath::parse(text); }
JsonIndexName index_name(std::string text) { return *JsonIndexName::create(std::move(text)); }

class JsonServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::DatabaseOpenSettings settings;
    settings.memory_budget_bytes = uint64_t{256} << 20;
    auto opened = api::Database::open_cache(settings);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    db_ = std::move(opened).value();
  }
  JsonService service(std::string space = "default") {
    return db_->json(*branch::BranchName::create("default"), *kv::ProductSpace::create(std::move(space))).value();
  }

  std::unique_ptr<api::Database> db_;
};

// --- the model workload ---

struct Snapshot {
  core::Timestamp at;
  Model documents;
};

// Applies the same batches the executor's batch commands assemble: one
// working copy per document, one commit for everything.
EngineResult<std::optional<DataCommitReceipt>> batch_set(const JsonService& service,
                                                         const std::vector<std::tuple<std::string, JsonPath, json>>& items) {
  MORVEX_ASSIGN_OR_RETURN(auto record, service.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto definitions, service.load_indexes(record));
  std::map<std::string, JsonAppliedSet> working;
  for (const auto& [doc, at, value] : items) {
    auto found = working.find(doc);
    if (found == working.end()) {
      MORVEX_ASSIGN_OR_RETURN(JsonAppliedSet applied, service.apply_set(record, id(doc), at, value, true));
      working.emplace(doc, std::move(applied));
      continue;
    }
    json tree = found->second.document.value.tree();
    MORVEX_TRY(set_at_path(tree, at, value));
    MORVEX_ASSIGN_OR_RETURN(found->second.document.value, JsonValue::create(std::move(tree)));
    found->second.document.touch();
  }
  std::vector<persistence::RowMutation> mutations;
  for (auto& [doc, applied] : working) {
    MORVEX_ASSIGN_OR_RETURN(StoredBytes encoded, encode_stored_document(applied.document));
    mutations.push_back(persistence::RowPut{service.row_address(record, applied.document.id), std::move(encoded)});
    for (auto& m : service.index_mutations_for_change(record, applied.document.id, applied.previous,
                                                      applied.document.value, definitions))
      mutations.push_back(std::move(m));
  }
  MORVEX_ASSIGN_OR_RETURN(auto receipt, service.commit_batch(record, std::move(mutations)));
  return std::optional<DataCommitReceipt>(receipt);
}

EngineResult<std::optional<DataCommitReceipt>> batch_delete(const JsonService& service,
                                                            const std::vector<std::pair<std::string, JsonPath>>& items) {
  MORVEX_ASSIGN_OR_RETURN(auto record, service.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto definitions, service.load_indexes(record));
  std::map<std::string, BatchDeleteState> states;
  for (const auto& [doc, at] : items) {
    auto found = states.find(doc);
    if (found == states.end()) {
      MORVEX_ASSIGN_OR_RETURN(auto row, service.read_latest_row(record, id(doc)));
      BatchDeleteState state;
      if (row && !row->tombstone) {
        MORVEX_ASSIGN_OR_RETURN(JsonDocument document, service.document_from_row(id(doc), *row));
        state = BatchDeleteState::existing(std::move(document));
      }
      found = states.emplace(doc, std::move(state)).first;
    }
    MORVEX_TRY(found->second.remove(at));
  }
  std::vector<persistence::RowMutation> mutations;
  for (auto& [doc, state] : states) {
    if (!state.changed) continue;
    if (state.document) {
      MORVEX_ASSIGN_OR_RETURN(StoredBytes encoded, encode_stored_document(*state.document));
      mutations.push_back(persistence::RowPut{service.row_address(record, id(doc)), std::move(encoded)});
    } else {
      mutations.push_back(persistence::RowDelete{service.row_address(record, id(doc))});
    }
    std::optional<JsonValue> now;
    if (state.document) now = state.document->value;
    for (auto& m : service.index_mutations_for_change(record, id(doc), state.loaded_value, now, definitions))
      mutations.push_back(std::move(m));
  }
  if (mutations.empty()) return std::optional<DataCommitReceipt>();
  MORVEX_ASSIGN_OR_RETURN(auto receipt, service.commit_batch(record, std::move(mutations)));
  return std::optional<DataCommitReceipt>(receipt);
}

std::vector<std::pair<StoredBytes, std::string>> expected_entries(const Model& model,
                                                                  const JsonIndexDefinition& definition) {
  std::vector<std::pair<StoredBytes, std::string>> out;
  for (const auto& [doc, value] : model)
    if (auto key = extract_index_value(value, definition)) out.emplace_back(*key, doc);
  std::sort(out.begin(), out.end());
  return out;
}

void expect_indexes_exact(const JsonService& service, const Model& model) {
  ASSERT_OK_AND_ASSIGN(auto definitions, service.list_indexes());
  for (const auto& definition : definitions) {
    ASSERT_OK_AND_ASSIGN(auto stored, service.index_entries(definition));
    std::vector<std::pair<StoredBytes, std::string>> got;
    for (auto& [key, doc] : stored) got.emplace_back(key, doc.as_str());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected_entries(model, definition)) << definition.name.as_str();
  }
}

// Every read at one state (latest when `at` is absent) against the model.
void expect_state(const JsonService& service, const Model& model, std::optional<core::Timestamp> at,
                  const std::vector<std::string>& ids, const std::vector<std::string>& paths) {
  ReadSelector selector = at ? read_at_timestamp(*at) : read_latest();
  std::vector<JsonGetEntry> entries;
  std::vector<std::optional<json>> wanted;
  for (const std::string& doc : ids) {
    for (const std::string& text : paths) {
      entries.push_back({id(doc), path(text)});
      auto found = model.find(doc);
      wanted.push_back(found == model.end() ? std::nullopt : get_at_path(found->second, path(text)));
    }
  }
  ASSERT_OK_AND_ASSIGN(auto got, at ? service.batch_get_at(entries, *at) : service.batch_get(entries));
  ASSERT_EQ(got.size(), wanted.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].has_value(), wanted[i].has_value()) << entries[i].id.as_str() << " " << to_string(entries[i].path);
    if (got[i]) EXPECT_EQ(got[i]->value.tree(), *wanted[i]) << entries[i].id.as_str() << " " << to_string(entries[i].path);
    ASSERT_OK_AND_ASSIGN(auto single, service.get_versioned_with_selector(entries[i].id, entries[i].path, selector));
    EXPECT_EQ(single.has_value(), wanted[i].has_value());
  }
  for (std::optional<std::string> prefix : {std::optional<std::string>(), std::optional<std::string>("d1")}) {
    std::vector<std::string> expected;
    for (const auto& [doc, value] : model)
      if (!prefix || doc.starts_with(*prefix)) expected.push_back(doc);
    ASSERT_OK_AND_ASSIGN(uint64_t counted, service.count_with_selector(prefix, selector));
    EXPECT_EQ(counted, expected.size());
    std::vector<std::string> listed;
    std::optional<JsonDocumentId> cursor;
    for (int pages = 0; pages < 100; ++pages) {
      ASSERT_OK_AND_ASSIGN(JsonListPage page, service.list_with_selector(prefix, cursor, 3, selector));
      for (const auto& item : page.items) listed.push_back(item.as_str());
      EXPECT_EQ(page.has_more, page.cursor.has_value());
      if (!page.has_more) break;
      EXPECT_EQ(*page.cursor, page.items.back());
      cursor = page.cursor;
    }
    EXPECT_EQ(listed, expected);
  }
  if (at) return;
  // Latest-only reads: existence, scans paged by start id, samples.
  ASSERT_OK_AND_ASSIGN(auto present, service.batch_exists(std::vector<JsonDocumentId>{id(ids[0]), id(ids[1])}));
  EXPECT_EQ(present, (std::vector<bool>{model.contains(ids[0]), model.contains(ids[1])}));
  Model scanned;
  std::optional<JsonDocumentId> start;
  for (;;) {
    ASSERT_OK_AND_ASSIGN(auto rows, service.scan(start, 4));
    for (auto& row : rows) EXPECT_TRUE(scanned.emplace(row.key.as_str(), row.value.tree()).second) << row.key.as_str();
    if (rows.size() < 4) break;
    start = id(rows.back().key.as_str() + "\x01");  // the smallest id after it
  }
  EXPECT_EQ(scanned, model);
  ASSERT_OK_AND_ASSIGN(auto all, service.scan(std::nullopt, std::nullopt));
  EXPECT_EQ(all.size(), model.size());
  ASSERT_OK_AND_ASSIGN(JsonSample sample, service.sample(std::nullopt, 3));
  EXPECT_EQ(sample.total_count, model.size());
  EXPECT_EQ(sample.items.size(), std::min<size_t>(3, model.size()));
  for (const auto& row : sample.items) EXPECT_EQ(row.value.tree(), model.at(row.key.as_str()));
}

TEST_F(JsonServiceTest, SeededWorkloadAgreesWithTheModelNowAndAsOfEachCommit) {
  JsonService docs = service();
  ASSERT_OK(docs.create_index(index_name("n"), path("n"), JsonIndexType::numeric));
  ASSERT_OK(docs.create_index(index_name("t"), path("meta.tag"), JsonIndexType::tag));
  std::mt19937 rng(29);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<std::string> ids;
  for (int i = 0; i < 14; ++i) ids.push_back("d" + std::to_string(i));
  const std::vector<std::string> paths = {"$",           "n",           "x",    "meta.tag", "meta.list", "meta.list[0]",
                                          "meta.list[1]", "a.b.c",       "arr",  "arr[2]",   "meta",      "[0]"};
  const std::vector<json> values = {json(5),         json(-3),          json(2.5),  json("Red"),
                                    json("RED"),     json("blue"),      json(""),   json::array({1, 2, 3}),
                                    json{{"k", 1}},  json(nullptr),     json(true), json::array({"x", json{{"y", 2}}})};
  Model model;
  std::map<std::string, size_t> history_length;
  std::vector<Snapshot> snapshots;
  auto record = [&](const DataCommitReceipt& receipt) { snapshots.push_back({receipt.timestamp, model}); };

  for (int step = 0; step < 260; ++step) {
    if (step == 130) {
      ASSERT_OK(docs.create_index(index_name("x"), path("x"), JsonIndexType::text));
      expect_indexes_exact(docs, model);
    }
    const std::string& doc = ids[pick(ids.size())];
    const JsonPath at = path(paths[pick(paths.size())]);
    const size_t kind = pick(10);
    SCOPED_TRACE(::testing::Message() << "step " << step << " kind " << kind << " " << doc << " " << to_string(at));
    if (kind < 5) {
      json value = values[pick(values.size())];
      json expected = model.contains(doc) ? model[doc] : json::object();
      auto model_set = set_at_path(expected, at, value);
      auto set = docs.set_or_create(id(doc), at, value);
      if (!model_set) {
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().code(), model_set.error().code());
        continue;
      }
      ASSERT_TRUE(set.has_value()) << set.error().to_string();
      EXPECT_EQ(set->created, !model.contains(doc));
      model[doc] = expected;
      ++history_length[doc];
      record(set->commit);
    } else if (kind < 7) {
      auto removed = docs.remove(id(doc), at);
      if (!model.contains(doc)) {
        ASSERT_OK(removed);
        EXPECT_FALSE(removed->deleted);
        continue;
      }
      json expected = model[doc];
      auto model_removed = at.is_root() ? EngineResult<bool>(true) : delete_at_path(expected, at);
      if (!model_removed) {
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().code(), model_removed.error().code());
        continue;
      }
      ASSERT_TRUE(removed.has_value()) << removed.error().to_string();
      EXPECT_EQ(removed->deleted, *model_removed);
      if (!*model_removed) continue;
      if (at.is_root()) model.erase(doc);
      else model[doc] = expected;
      ++history_length[doc];
      record(*removed->commit);
    } else if (kind == 7) {
      auto removed = docs.delete_document(id(doc));
      ASSERT_OK(removed);
      EXPECT_EQ(removed->deleted, model.contains(doc));
      if (!model.erase(doc)) continue;
      ++history_length[doc];
      record(*removed->commit);
    } else if (kind == 8) {
      std::vector<std::tuple<std::string, JsonPath, json>> items;
      Model expected = model;
      bool fails = false;
      std::set<std::string> touched;
      for (size_t n = 1 + pick(4); n > 0; --n) {
        const std::string& item_doc = ids[pick(ids.size())];
        json value = values[pick(values.size())];
        JsonPath item_path = path(paths[1 + pick(paths.size() - 1)]);
        if (!expected.contains(item_doc)) expected[item_doc] = json::object();
        fails = fails || !set_at_path(expected[item_doc], item_path, value);
        touched.insert(item_doc);
        items.emplace_back(item_doc, item_path, value);
      }
      auto committed = batch_set(docs, items);
      ASSERT_EQ(committed.has_value(), !fails) << (committed ? "" : committed.error().to_string());
      if (fails) continue;
      model = expected;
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
      ASSERT_EQ(committed->has_value(), !touched.empty());
      model = expected;
      for (const auto& t : touched) ++history_length[t];
      if (*committed) record(**committed);
    }
  }
  ASSERT_GT(snapshots.size(), 100u);
  expect_indexes_exact(docs, model);
  expect_state(docs, model, std::nullopt, ids, paths);
  for (size_t i = 0; i < snapshots.size(); i += snapshots.size() / 6)
    expect_state(docs, snapshots[i].documents, snapshots[i].at, ids, paths);
  for (const std::string& doc : ids) {
    ASSERT_OK_AND_ASSIGN(auto history, docs.get_versions(id(doc)));
    if (!history_length.contains(doc)) {
      EXPECT_FALSE(history.has_value());
      continue;
    }
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ(history->size(), history_length[doc]) << doc;
    EXPECT_EQ(!history->front().tombstone, model.contains(doc)) << doc;
    if (model.contains(doc)) EXPECT_EQ(history->front().value->tree(), model[doc]);
    for (const auto& row : *history) EXPECT_EQ(row.value.has_value(), !row.tombstone);
  }

  // Dropping one index leaves the others' entries as they were.
  ASSERT_OK_AND_ASSIGN(bool dropped, docs.drop_index(index_name("t")));
  EXPECT_TRUE(dropped);
  ASSERT_OK_AND_ASSIGN(auto left, docs.list_indexes());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].name.as_str(), "n");
  EXPECT_EQ(left[1].name.as_str(), "x");
  expect_indexes_exact(docs, model);
  ASSERT_OK_AND_ASSIGN(auto gone,
                       docs.index_entries(JsonIndexDefinition{index_name("t"), *kv::ProductSpace::create("default"),
                                                              path("meta.tag"), 0, 0, JsonIndexType::tag}));
  EXPECT_TRUE(gone.empty());
}

}  // namespace
}  // namespace morvex::engine::data::json
