// Building the published-but-not-installed results of a flush.
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "core/saturating.h"

namespace morvex::storage::lifecycle {

// Turns a flush whose objects were published but not installed into a value that still names those
// objects, and lists or prints flush results. The single-output form wraps its facts in a
// one-element list and goes through the list form, which builds the outcome here and stores it as
// the finished alternative of the prepared variant. From then on output_object_names() returns
// nothing, so the names have to be read from the outcome's tables. The install report stays empty
// on this path, which debug_string prints as "installed: false".
FlushFrozenOutcome FlushFrozenOutcome::published_not_installed_outcome(
    const FlushFrozenRequest& request, size_t frozen_index, const std::vector<PublishedFlushOutput>& published,
    LifecycleError error) {
  FlushFrozenOutcome outcome;
  outcome.frozen_index = frozen_index;
  outcome.branch_id = request.branch_id;
  for (const auto& [facts, object_facts] : published) {
    outcome.tables.push_back(FlushOutcomeTable{facts.identity().str(), facts, object_facts.object, object_facts});
    outcome.rows = core::saturating_add(outcome.rows, facts.row_count());
  }
  std::optional<std::string> first_object;
  // front() on an empty vector is undefined, so with nothing published the error is built without
  // an object name.
  if (!published.empty()) first_object = published.front().second.object.text();
  // The error that stopped the install is kept as the source of this one, so its cause is not lost
  // behind the orphaned-publication error.
  outcome.error = LifecycleError::flush_publication_orphaned(std::move(first_object),
                                                             "flush published table object before install failed",
                                                             core::make_error_source(std::move(error)));
  return outcome;
}

std::vector<ObjectName> PreparedDurableFlush::output_object_names() const {
  std::vector<ObjectName> names;
  // get_if yields null when the variant holds a finished outcome; the list then stays empty
  // instead of throwing as std::get would.
  if (const auto* outputs = std::get_if<std::vector<PreparedFlushOutput>>(&prepared)) {
    for (const auto& output : *outputs) names.push_back(output.object_facts.object);
  }
  return names;
}

PreparedDurableFlush published_not_installed_flush_outputs(const FlushFrozenRequest& request, size_t frozen_index,
                                                           branch::FrozenMemtableIdentity frozen_identity,
                                                           const std::vector<PublishedFlushOutput>& published,
                                                           LifecycleError error) {
  // The second member selects the outcome alternative of the variant. derived_rows is not listed
  // and keeps its default of 0.
  return PreparedDurableFlush{
      request,
      FlushFrozenOutcome::published_not_installed_outcome(request, frozen_index, published, std::move(error)),
      frozen_index, std::move(frozen_identity)};
}

PreparedDurableFlush published_not_installed_flush(const FlushFrozenRequest& request, size_t frozen_index,
                                                   branch::FrozenMemtableIdentity frozen_identity,
                                                   table::TableRuntimeFacts facts,
                                                   service::TableObjectFacts object_facts, LifecycleError error) {
  std::vector<PublishedFlushOutput> published;
  published.emplace_back(std::move(facts), std::move(object_facts));
  return published_not_installed_flush_outputs(request, frozen_index, std::move(frozen_identity), published,
                                               std::move(error));
}

std::string debug_string(const FlushFrozenOutcome& outcome) {
  std::string out = "FlushFrozenOutcome { frozen_index: " +
                    (outcome.frozen_index ? std::to_string(*outcome.frozen_index) : std::string("None")) +
                    ", installed: " + (outcome.install_report ? "true" : "false") +
                    ", error: " + (outcome.error ? outcome.error->debug_string() : std::string("None")) +
                    ", tables: [";
  // A table with an object prints as "identity @ object", a memory-only one as its identity alone:
  // two tables a (object x) and b give "[a @ x, b]".
  for (size_t i = 0; i < outcome.tables.size(); ++i) {
    if (i) out += ", ";
    out += outcome.tables[i].table_identity;
    if (outcome.tables[i].object) out += " @ " + outcome.tables[i].object->text();
  }
  return out + "], branch_id: " + core::to_string(outcome.branch_id) + ", rows: " + std::to_string(outcome.rows) +
         " }";
}

}  // namespace morvex::storage::lifecycle
