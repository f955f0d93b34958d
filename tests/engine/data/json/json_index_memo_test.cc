/*
 * Replays one script of document writes in two fresh worlds and compares the text they produce. In
 * one world the services share a JsonIndexMemo, in the other they have none. Between the writes
 * that come before and those that come after, each case makes one change to the branch, usually
 * through a service that is not given the memo, so anything remembered from the first writes may
 * be out of date. The answers of the writes and a dump of the stored state are joined into one
 * string per world, and the two strings must be equal.
 */
#include "engine/data/json/json_index_memo.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/hex.h"
#include "core/json/json_writer.h"
#include "engine/api/space_service.h"
#include "engine/branch/branch_service.h"
#include "engine/data/json/json_service.h"
#include "engine/data/kv/kv_service.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"
#include "fixtures/engine_values.h"
#include "fixtures/memo_world.h"

namespace morvex::engine::data::json {
namespace json_index_memo_test {
namespace {

using nlohmann::json;

// Document writes through services that share one memo, against the same
// steps through services without one: whatever happens on the branch
// between two writes, both must write the same documents and index entries
// and give the same answers.
struct IndexMemoWorld : test::MemoWorldBase {
  // One memo for the whole world: documents() hands its address to every service it makes, for
  // every branch and space. What a write on one branch leaves in it is therefore there for the
  // next write on another, and services must not outlive the world.
  JsonIndexMemo memo;
  bool with_memo = false;

  // The world lives on the heap so that the address of memo, which the services are given, stays
  // the same while the owner is passed around.
  static std::unique_ptr<IndexMemoWorld> open(bool with_memo) {
    auto world = std::make_unique<IndexMemoWorld>();
    world->with_memo = with_memo;
    world->open_base();
    return world;
  }

  // Each call builds a new service over a new view, so from one write to the next only the store,
  // the plane and the memo carry over.
  JsonService documents(const std::string& branch = "work", const std::string& space = "docs") {
    DataServiceView view(*store, *plane, test::name(branch), test::space(space));
    return with_memo ? JsonService(std::move(view), &memo) : JsonService(std::move(view));
  }
  // Used for index changes and for reading results. The memo is neither told of those changes nor
  // asked when the final state is dumped, so a stale memo cannot hide a wrong row.
  JsonService unmemoized(const std::string& branch = "work", const std::string& space = "docs") {
    return JsonService(DataServiceView(*store, *plane, test::name(branch), test::space(space)));
  }

  void create_index(const std::string& name, const std::string& field, JsonIndexType kind,
                    const std::string& branch = "work", const std::string& space = "docs") {
    auto created =
        unmemoized(branch, space).indexes().create_index(JsonIndexName::create(name).value(), test::path(field), kind);
    // A fatal assertion in a helper returns from the helper only; the test goes on and is reported
    // as failed.
    ASSERT_TRUE(created.has_value()) << created.error().debug_string();
  }
  // The storage id comes from the record of branch "work" at the time of the call; the space
  // argument only changes the key.
  persistence::RowAddress definition_row(const std::string& name, const std::string& space = "docs") {
    auto record = unmemoized().branch_record().value();
    return persistence::RowAddress{
        persistence::encode_json_index_key(persistence::RowTag::JsonIndexDefinition, test::space(space), name, {}),
        record.storage_branch_id, persistence::RowClass::JsonIndex};
  }
  // Commits a single row straight to the store, past JsonService. No index entries are written or
  // removed along with it, so a rewritten definition keeps the entries made under the old one.
  void write_raw(const persistence::RowAddress& address, std::vector<uint8_t> value) {
    std::vector<persistence::RowMutation> rows;
    rows.push_back(persistence::RowPut{address, std::move(value)});
    auto committed = store->commit(persistence::CommitPlan{std::nullopt, std::move(rows), address.branch});
    ASSERT_TRUE(committed.has_value()) << committed.error().debug_string();
  }

  // One write's answer: the document version and commit version, or the refusal.
  std::string set(const std::string& doc, int i, const std::string& branch = "work",
                  const std::string& space = "docs") {
    // For i = 5 this is {"age":5,"status":"Odd","n":{"deep":5}}, so every field indexed by a case
    // has a value that depends on i.
    json value{{"age", i}, {"status", i % 2 ? "Odd" : "Even"}, {"n", {{"deep", i}}}};
    auto outcome = documents(branch, space)
                       .writes()
                       .set_or_create(test::id(doc), test::path("$"), JsonValue::create(std::move(value)).value());
    // A refusal becomes text like any other answer. Cases in which writes fail are then compared
    // by code and message instead of ending the test.
    if (!outcome) return std::string(outcome.error().code()) + ": " + std::string(outcome.error().message());
    // Both numbers matter: a write that took an extra commit in one world would show in the commit
    // version even if the documents were equal.
    return (outcome->created ? "created v" : "updated v") + std::to_string(outcome->document_version) + " at " +
           std::to_string(outcome->commit.version.get());
  }
  // Takes plain json, not a JsonValue, so a value that breaks a limit is refused by the service
  // and not while the argument is built.
  std::string set_at(const std::string& doc, const std::string& at, json value) {
    auto outcome = documents().writes().set_or_create(test::id(doc), test::path(at), std::move(value));
    if (!outcome) return std::string(outcome.error().code()) + ": " + std::string(outcome.error().message());
    return "v" + std::to_string(outcome->document_version) + " at " + std::to_string(outcome->commit.version.get());
  }
  std::string remove(const std::string& doc, const std::string& at) {
    auto outcome = documents().writes().remove(test::id(doc), test::path(at));
    if (!outcome) return std::string(outcome.error().code()) + ": " + std::string(outcome.error().message());
    // The commit is read only after a deletion, because a removal that finds nothing has none.
    return outcome->deleted ? "deleted at " + std::to_string(outcome->commit->version.get()) : "not found";
  }

  // Everything a reader can see of one space: its definitions, each index's
  // entries, and every document with its version.
  std::string space_state(const std::string& branch = "work", const std::string& space = "docs") {
    // A step that fails ends the text with its error, after whatever was gathered before it. A
    // space with an unreadable definition thus still gives a text to compare.
    auto service = unmemoized(branch, space);
    auto definitions = service.indexes().list_indexes();
    if (!definitions) return "indexes: " + std::string(definitions.error().message());
    std::string text;
    for (const auto& definition : *definitions) {
      text += definition.name.as_str() + " " + to_string(definition.field_path) + " " +
              std::string(name(definition.index_type)) + " at " + std::to_string(definition.created_version) + ":";
      auto entries = service.indexes().index_entries(definition);
      if (!entries) return text + " entries: " + std::string(entries.error().message());
      for (const auto& [key, doc] : *entries) text += " " + core::hex_bytes(key) + "=" + doc.as_str();
      text += "\n";
    }
    // Every stored entry row, an index's or not: a write that kept a dropped
    // index would leave rows no definition lists.
    auto record = service.branch_record();
    if (!record) return text + "record: " + std::string(record.error().message());
    // The empty last part leaves the key as a prefix shared by the entry rows of all indexes of
    // the space, whether or not their definitions still exist.
    auto rows = store->scan_prefix_inner(
        record->storage_branch_id, persistence::RowClass::JsonIndex,
        persistence::encode_user_key(persistence::RowTag::JsonIndexEntry, space, {}), read_latest(), std::nullopt,
        std::nullopt);
    if (!rows) return text + "scan: " + std::string(rows.error().message());
    text += "entry rows:";
    for (const auto& row : *rows)
      if (!row.tombstone) text += " " + core::hex_bytes(row.key);
    text += "\n";
    // The script stores fewer than ten documents in a space, so one page of 100 holds them all.
    auto page = service.reads().list(std::nullopt, std::nullopt, 100);
    if (!page) return text + "list: " + std::string(page.error().message());
    for (const auto& doc : page->items) {
      auto found = service.reads().get_versioned(doc, test::path("$"));
      if (!found || !*found) return text + "get " + doc.as_str() + " failed";
      text += doc.as_str() + " v" + std::to_string((*found)->document_version) + " " +
              core::json::to_compact_text((*found)->value.tree()) + "\n";
    }
    return text;
  }
};

TEST(JsonIndexMemoTest, ChangesBetweenWritesAnswerAsWithoutTheMemo) {
  struct Case {
    const char* name;
    std::function<void(IndexMemoWorld&)> change;
  };
  // The first case changes nothing and shows that the memo agrees on an undisturbed branch. The
  // others run between the first and second group of writes below.
  const Case cases[] = {
      {"nothing", [](IndexMemoWorld&) {}},
      {"an index created by another commit",
       [](IndexMemoWorld& w) { w.create_index("by_deep", "$.n.deep", JsonIndexType::numeric); }},
      {"an index dropped by another commit",
       [](IndexMemoWorld& w) {
         ASSERT_TRUE(w.unmemoized().indexes().drop_index(JsonIndexName::create("by_age").value()).value());
       }},
      {"an index dropped and created again on another field",
       [](IndexMemoWorld& w) {
         // The name stays while field and type change. A memo that went by the name alone would go
         // on indexing $.age as a number.
         ASSERT_TRUE(w.unmemoized().indexes().drop_index(JsonIndexName::create("by_age").value()).value());
         w.create_index("by_age", "$.n.deep", JsonIndexType::tag);
       }},
      {"a definition row rewritten by another writer",
       [](IndexMemoWorld& w) {
         // Later writes must see a text index on $.status under the name by_age, although its
         // entries for $.age are still stored.
         JsonIndexDefinition changed{JsonIndexName::create("by_age").value(), test::space("docs"),
                                     test::path("$.status"), 0, 0, JsonIndexType::text};
         w.write_raw(w.definition_row("by_age"), encode_index_definition(changed).value());
       }},
      {"a definition row made unreadable",
       [](IndexMemoWorld& w) {
         // The object is opened and never closed, so it cannot parse. Whatever the later writes
         // answer to that, both worlds must answer it alike.
         w.write_raw(w.definition_row("by_age"), {0x01, '{'});
       }},
      {"an index created in another space of the branch",
       [](IndexMemoWorld& w) { w.create_index("other_age", "$.age", JsonIndexType::numeric, "work", "other"); }},
      {"another writer sets a document", [](IndexMemoWorld& w) { w.set("d9", 9); }},
      {"a key-value commit in the same space",
       [](IndexMemoWorld& w) {
         data::kv::KvService kv(DataServiceView(*w.store, *w.plane, test::name("work"), test::space("docs")));
         ASSERT_TRUE(kv.put(test::key("k"), {1, 2, 3}).has_value());
       }},
      {"space deleted",
       [](IndexMemoWorld& w) {
         api::SpaceService spaces(*w.store, *w.plane, test::name("work"));
         ASSERT_TRUE(spaces.remove(test::space("docs"), true).has_value());
       }},
      {"branch deleted and created again",
       [](IndexMemoWorld& w) {
         // The second branch has the name of the first but not its indexes, so knowledge tied only
         // to the branch name would be wrong here.
         ASSERT_TRUE(w.branches().remove(test::name("work")).has_value());
         ASSERT_TRUE(w.branches().create(test::name("work")).has_value());
       }},
      {"forked, an index created and a document set on the fork",
       [](IndexMemoWorld& w) {
         // The fork starts with the two indexes of "work" and then gains a third of its own. The
         // script writes to both branches through one memo, which must keep them apart.
         ASSERT_TRUE(w.branches().fork_current(test::name("work"), test::name("fork")).has_value());
         w.create_index("fork_deep", "$.n.deep", JsonIndexType::numeric, "fork");
         w.set("d1", 41, "fork");
       }},
      {"a refused set",
       [](IndexMemoWorld& w) {
         json deep = 1;
         // Wraps 1 in 120 arrays, deeper than a document may nest. The set fails on its way, and
         // the writes after it must not notice.
         for (int i = 0; i < 120; ++i) deep = json::array({deep});
         EXPECT_NE(w.set_at("d1", "$.n", deep).find("json_document_too_deep"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answers[2];
    // Each run opens its own world, so version numbers start from the same point and can be
    // compared directly.
    for (bool with_memo : {false, true}) {
      auto world = IndexMemoWorld::open(with_memo);
      std::string& answer = answers[with_memo ? 1 : 0];
      world->create_index("by_age", "$.age", JsonIndexType::numeric);
      world->create_index("by_status", "$.status", JsonIndexType::tag);
      // These writes run with both indexes in place and give the memo its chance to remember
      // something before the change.
      for (int i = 0; i < 3; ++i) answer += world->set("d" + std::to_string(i), i) + "\n";
      answer += world->set("o0", 5, "work", "other") + "\n";
      c.change(*world);
      // Without a change, d1 goes from age 1 to 11, d2 gets age 13 and then loses its status, d0
      // disappears and d3 is new. Entries are thus replaced, removed and added in both indexes,
      // with a write to the other space in between.
      answer += world->set("d1", 11) + "\n";
      answer += world->set("o1", 12, "work", "other") + "\n";
      answer += world->set_at("d2", "$.age", 13) + "\n";
      answer += world->remove("d0", "$") + "\n";
      answer += world->remove("d2", "$.status") + "\n";
      answer += world->set("d3", 14) + "\n";
      // Only the case that forks has this branch. Its d3 is written right after the one on "work",
      // so the memo has just served the other branch.
      if (world->plane->active_record(test::name("fork")).has_value()) answer += world->set("d3", 15, "fork") + "\n";
      answer += world->space_state() + "other:\n" + world->space_state("work", "other");
      if (world->plane->active_record(test::name("fork")).has_value()) answer += "fork:\n" + world->space_state("fork");
    }
    EXPECT_EQ(answers[1], answers[0]);
  }
}

}  // namespace
}  // namespace json_index_memo_test
}  // namespace morvex::engine::data::json
