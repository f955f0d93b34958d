/*
 * Joins documentation links and hands out copies of a per-thread configuration, which is built on
 * the thread's first call.
 */
#include "executor/error/error_render_config.h"

namespace morvex::executor::error {

namespace {

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

ErrorRenderConfig current_error_render_config() {
  thread_local const ErrorRenderConfig config;
  return config;
}

std::string docs_url(std::string_view base, std::string_view docs_path) {
  std::string url(strip_trailing_slashes(base));
  // An empty docs path still gives a link, ending in "/e/".
  url += "/e/";
  url += docs_path;
  return url;
}

}  // namespace morvex::executor::error
