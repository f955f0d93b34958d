#include "executor/output/output_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/common/record_elements.h"

namespace morvex::executor::output {

namespace {

template <class R>
nlohmann::json tree_of(const R& record) {
  core::json::JsonTreeWriter writer;
  record.write_json(writer);
  return writer.take();
}

constexpr std::array<core::json::FieldSpec, 1> kInferenceUnloadFields{{{"unloaded", true}}};

}  // namespace

nlohmann::json RemoteOriginFrontierInfo::to_value_tree() const { return tree_of(*this); }
nlohmann::json RemoteOriginInfo::to_value_tree() const { return tree_of(*this); }
nlohmann::json InferenceUnloadResult::to_value_tree() const { return tree_of(*this); }

Result<InferenceUnloadResult, core::json::JsonReadError> InferenceUnloadResult::deserialize(
    const core::json::JsonContent& value, core::json::ContentSource source) {
  return types::common::read_result_record<InferenceUnloadResult>(
      value, kInferenceUnloadFields, "InferenceUnloadResult", source,
      [](const core::json::BoundFields& fields) -> Result<InferenceUnloadResult, core::json::JsonReadError> {
        InferenceUnloadResult result;
        MORVEX_ASSIGN_OR_RETURN(result.unloaded, core::json::read_bool(*fields[0]));
        return result;
      });
}

}  // namespace morvex::executor::output
