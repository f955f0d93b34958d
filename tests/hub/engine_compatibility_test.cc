/*
 * Runs a table of version requirements through `check_engine_compatibility`, each placed in an
 * otherwise default manifest. A row ends in acceptance, in an incompatibility error that carries
 * the requirement and the engine version, or in a transport error when the requirement does not
 * parse.
 */
#include "hub/engine_compatibility.h"

#include <gtest/gtest.h>

#include <string>

#include "hub/engine_info.h"

namespace morvex::hub {
namespace engine_compatibility_test {

struct Case {
  std::string requirement;
  std::string error;  // empty: accepted
};

}  // namespace engine_compatibility_test

TEST(EngineCompatibilityTest, RequirementsAgainstThisEngine) {
  // The rows are written for 1.2.5: `~1.2.4` accepts it and `^1.3` does not. Another engine
  // version stops the test here instead of failing row by row.
  ASSERT_EQ(engine_info().version, "1.2.5");
  const engine_compatibility_test::Case cases[] = {
      {">=1.0", ""},
      {"^1.2", ""},
      {"1", ""},
      {"~1.2.4", ""},
      {"=1.2.5", ""},
      {"*", ""},
      {">=1.0, <2.0", ""},
      {"^1.3", "bundle requires engine ^1.3; this engine is 1.2.5"},
      {"^2.0", "bundle requires engine ^2.0; this engine is 1.2.5"},
      {"2", "bundle requires engine 2; this engine is 1.2.5"},
      {"<1.2.5", "bundle requires engine <1.2.5; this engine is 1.2.5"},
      {"1.2.6", "bundle requires engine 1.2.6; this engine is 1.2.5"},
      // The requirement is quoted as the manifest wrote it.
      {" >=1.3 ,<2 ", "bundle requires engine  >=1.3 ,<2 ; this engine is 1.2.5"},
      {"latest",
       "hub transport failed: manifest carries a malformed engine requirement: unexpected character 'l' while "
       "parsing major version number"},
      {"", "hub transport failed: manifest carries a malformed engine requirement: unexpected end of input while "
           "parsing major version number"},
  };
  for (const auto& c : cases) {
    protocol::Manifest manifest;
    manifest.engine_compatibility.required_engine_version = c.requirement;
    const auto checked = check_engine_compatibility(manifest);
    if (c.error.empty()) {
      // The streamed `error()` is evaluated only when the expectation fails, so an accepted result
      // is not asked for its error.
      EXPECT_TRUE(checked.has_value()) << c.requirement << ": " << checked.error().to_string();
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.requirement;
    EXPECT_EQ(checked.error().to_string(), c.error);
    // The expected kind follows from the start of the expected text, so a new malformed row has to
    // begin with this prefix.
    const bool malformed = c.error.starts_with("hub transport failed");
    EXPECT_EQ(checked.error().kind(),
              malformed ? CloneError::Kind::transport : CloneError::Kind::engine_incompatible);
    if (!malformed) {
      // Compared with the untouched requirement, so its spaces must survive here too.
      EXPECT_EQ(checked.error().required(), c.requirement);
      EXPECT_EQ(checked.error().engine(), "1.2.5");
    }
  }
}

}  // namespace morvex::hub
