/*
 * Instantiates one reader template for each handler type and runs it over the text.
 */
#include "core/json/json_quick_reader.h"

#include "core/json/quick_text_reader.h"

namespace morvex::core::json {

std::optional<size_t> quick_run_events(std::string_view text, JsonEvents& events) {
  return quick::QuickTextReader<JsonEvents>(text, events).run();
}

// ContentBuilder is final, so the reader's event calls on it can bind statically.
std::optional<size_t> quick_run_events(std::string_view text, ContentBuilder& builder) {
  return quick::QuickTextReader<ContentBuilder>(text, builder).run();
}

}  // namespace morvex::core::json
