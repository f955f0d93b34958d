// What rendering a status needs besides the failure itself: the base of the
// documentation links and where reference ids come from. Each thread holds its
// own configuration, created with the default at its first rendering; nothing
// replaces it afterwards, so reading it needs no lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "executor/error/error_reference_id.h"

namespace morvex::executor::error {

inline constexpr std::string_view kDefaultDocsBaseUrl = "https://docs.morvex.dev";

struct ErrorRenderConfig {
  std::string docs_base_url{kDefaultDocsBaseUrl};
  std::shared_ptr<ErrorReferenceIdSource> reference_ids = default_reference_id_source();
};

// A copy of this thread's configuration (the base URL copied, one more share of
// the source taken), so the caller holds nothing of the thread's cell.
ErrorRenderConfig current_error_render_config();

// The base with every trailing '/' stripped, then "/e/" and the docs path.
std::string docs_url(std::string_view base, std::string_view docs_path);

}  // namespace morvex::executor::error
