#include "executor/arrow/import_batches.h"

namespace morvex::executor::arrow {

error::ExecutorError extras_refusal(const RowPlace& place, const ImportMapping& mapping) {
  for (size_t i = 0; i < mapping.extra_indices.size(); ++i) {
    // A name that is not UTF-8 cannot be shown in a message: its refusal
    // says what it is without naming it.
    if (auto name = check_json_text(mapping.extra_names[i], "a column name"); !name) return std::move(name.error());
    const size_t column = mapping.extra_indices[i];
    if (auto value = cell_to_json(place.batch.column(column), place.row); !value) {
      return place.cell_refusal(column, std::move(value.error()));
    }
  }
  return internal_error("the JSON object of a row was refused, but none of its cells is");
}

}  // namespace morvex::executor::arrow
