// What the system reads from its surroundings besides commands: every
// environment variable the code reads and every configuration file, with
// what each sets and its default, for the command reference's section on
// them. Names and defaults the lower layers publish (the providers'
// variables and endpoints, the hub's default URL, variable and time-out,
// the socket path bound) are taken from their constants; the storage
// engine's, which the executor may not include, are written here, and a
// test of the reference holds the list against every read in the source.
//
// API:
//   EnvironmentSetting{name, default_text, meaning}
//   environment_settings()     every variable, in the order the page lists them
//   ConfigFileSetting{path, keys, meaning}
//   configuration_files()      every configuration file
#pragma once

#include <string>
#include <vector>

namespace morvex::executor::reference {

struct EnvironmentSetting {
  std::string name;
  std::string default_text;  // what holds when the variable is unset
  std::string meaning;
};

struct ConfigFileSetting {
  std::string path;
  std::string keys;
  std::string meaning;
};

std::vector<EnvironmentSetting> environment_settings();
std::vector<ConfigFileSetting> configuration_files();

}  // namespace morvex::executor::reference
