// Building one artifact's schedule: records become work items section by
// section, then one stable sort by (commit timestamp, section, ordinal) puts
// every section on a single timeline.
#include "engine/artifact/replay_schedule.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "engine/artifact/artifact_record_iter.h"

namespace morvex::engine::artifact {

namespace replay_schedule {

// What one section's records turn into, with the state the section needs
// until its end: the open KV run, the held-back graph header and the
// smallest node or edge timestamp.
class SectionItems {
 public:
  SectionItems(const ArtifactSection& section, size_t section_index, std::vector<WorkItem>& out)
      : space_(section.space), name_(section.qualifier.value_or("")), section_index_(section_index), out_(out) {}

  void add(ArtifactRecord record, int64_t ordinal) {
    std::visit([&](auto& value) { add_record(std::move(value), ordinal); }, record.value);
  }

  void finish() {
    close_run();
    if (graph_) {
      push(WorkItemKind::Graph{space_, name_, std::move(graph_->ontology)}, smallest_.value_or(0), -1);
      graph_.reset();
    }
  }

 private:
  struct Run {
    WorkItemKind::KvBatch batch;
    uint64_t timestamp = 0;
    int64_t ordinal = 0;
  };

  void add_record(ArtifactRecord::Kv record, int64_t ordinal) {
    if (!run_ || run_->timestamp != record.timestamp) {
      close_run();
      run_.emplace(Run{WorkItemKind::KvBatch{space_, {}}, record.timestamp, ordinal});
    }
    run_->batch.entries.emplace_back(std::move(record.key), std::move(record.value));
  }
  void add_record(ArtifactRecord::Json record, int64_t ordinal) {
    push(WorkItemKind::JsonDocument{space_, std::move(record.document_id), std::move(record.document)},
         record.timestamp, ordinal);
  }
  void add_record(ArtifactRecord::Event record, int64_t ordinal) {
    // The event keeps its own time; its sequence only checks density.
    push(WorkItemKind::Event{space_, std::move(record.event_type), std::move(record.payload), record.sequence,
                             record.timestamp},
         record.timestamp, ordinal);
  }
  void add_record(ArtifactRecord::VectorCollection record, int64_t ordinal) {
    push(WorkItemKind::VectorCollection{space_, name_, std::move(record.config)}, record.timestamp, ordinal);
  }
  void add_record(ArtifactRecord::Vector record, int64_t ordinal) {
    push(WorkItemKind::Vector{space_, name_, std::move(record.key), std::move(record.embedding),
                              std::move(record.metadata)},
         record.timestamp, ordinal);
  }
  void add_record(ArtifactRecord::Graph record, int64_t) {
    graph_ = std::make_unique<ArtifactRecord::Graph>(std::move(record));
  }
  void add_record(ArtifactRecord::GraphNode record, int64_t ordinal) {
    lower_smallest(record.timestamp);
    push(WorkItemKind::GraphNode{space_, name_, std::move(record.node_id), std::move(record.body)}, record.timestamp,
         ordinal);
  }
  void add_record(ArtifactRecord::GraphEdge record, int64_t ordinal) {
    lower_smallest(record.timestamp);
    push(WorkItemKind::GraphEdge{space_, name_, std::move(record.source), std::move(record.edge_type),
                                 std::move(record.target), std::move(record.body)},
         record.timestamp, ordinal);
  }

  void lower_smallest(uint64_t timestamp) {
    if (!smallest_ || timestamp < *smallest_) smallest_ = timestamp;
  }
  void close_run() {
    if (!run_) return;
    push(std::move(run_->batch), run_->timestamp, run_->ordinal);
    run_.reset();
  }
  template <class Kind>
  void push(Kind kind, uint64_t timestamp, int64_t ordinal) {
    out_.push_back(WorkItem{WorkItemKind{std::move(kind)}, timestamp, section_index_, ordinal});
  }

  const data::kv::ProductSpace& space_;
  std::string name_;
  size_t section_index_;
  std::vector<WorkItem>& out_;
  std::optional<Run> run_;
  // Held by pointer: an optional of this record (itself holding optionals)
  // left on an early return gives g++ 12 a destructor it wrongly deems
  // uninitialized.
  std::unique_ptr<ArtifactRecord::Graph> graph_;
  std::optional<uint64_t> smallest_;
};

}  // namespace replay_schedule

diagnostics::EngineResult<std::vector<WorkItem>> build_schedule(const BranchArtifact& artifact) {
  std::vector<WorkItem> items;
  for (size_t index = 0; index < artifact.sections.size(); ++index) {
    const ArtifactSection& section = artifact.sections[index];
    replay_schedule::SectionItems section_items(section, index, items);
    ArtifactRecordIter records(section.payload, section.kind);
    for (int64_t ordinal = 0;; ++ordinal) {
      MORVEX_ASSIGN_OR_RETURN(std::optional<ArtifactRecord> record, records.next());
      if (!record) break;
      section_items.add(std::move(*record), ordinal);
    }
    section_items.finish();
  }
  std::stable_sort(items.begin(), items.end(), [](const WorkItem& a, const WorkItem& b) {
    return std::tie(a.commit_timestamp, a.section_index, a.ordinal) <
           std::tie(b.commit_timestamp, b.section_index, b.ordinal);
  });
  return items;
}

}  // namespace morvex::engine::artifact
