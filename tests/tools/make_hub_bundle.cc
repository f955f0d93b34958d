// Writes a published dataset to a directory, laid out by the hub's endpoint
// paths (v1/datasets/<name>, v1/refs/<name>/<branch>, v1/manifests/<hash>,
// v1/objects/<hash>), so a static file server on 127.0.0.1 serves it as a
// hub would. The dataset is the seeded two-branch source of the hub tests:
// every model in `main` and `dev`.
//
//   make_hub_bundle OUT_DIR [--dataset NAME] [--default-branch BRANCH] [--chunk-bytes N]
//                  [--required-engine REQUIREMENT]
//
// Prints the dataset, its default branch and the manifest hash, one per line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fixtures/hub_bundle.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_hub_bundle OUT_DIR [--dataset NAME] [--default-branch BRANCH] [--chunk-bytes N] "
                 "[--required-engine REQUIREMENT]\n");
    return 2;
  }
  morvex::testing::HubBundleOptions options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--dataset") {
      options.dataset = value;
    } else if (flag == "--default-branch") {
      options.default_branch = value;
    } else if (flag == "--required-engine") {
      options.required_engine_version = value;
    } else if (flag == "--chunk-bytes") {
      options.chunk_bytes = std::strtoull(value.c_str(), nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if ((argc - 2) % 2 != 0 || options.chunk_bytes == 0) {
    std::fprintf(stderr, "every option takes one value; --chunk-bytes at least 1\n");
    return 2;
  }
  auto source = morvex::testing::seeded_hub_source();
  const auto bundle = morvex::testing::build_hub_bundle(*source, options);
  bundle.write_to(argv[1]);
  std::printf("%s\n%s\n%s\n", options.dataset.c_str(), options.default_branch.c_str(),
              bundle.manifest_hash.text().c_str());
  return 0;
}
