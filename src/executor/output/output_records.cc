#include "executor/output/output_records.h"

#include <nlohmann/json.hpp>

namespace morvex::executor::output {

namespace {

template <class R>
nlohmann::json tree_of(const R& record) {
  core::json::JsonTreeWriter writer;
  record.write_json(writer);
  return writer.take();
}

}  // namespace

nlohmann::json RemoteOriginFrontierInfo::to_value_tree() const { return tree_of(*this); }
nlohmann::json RemoteOriginInfo::to_value_tree() const { return tree_of(*this); }
nlohmann::json InferenceUnloadResult::to_value_tree() const { return tree_of(*this); }

}  // namespace morvex::executor::output
