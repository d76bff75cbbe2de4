#pragma once
// Runs this program once more in a child process, for a measurement that the
// parent's memory or caches would spoil. /proc/self/exe is this program's
// file even when a newer build has replaced it meanwhile.
#include <optional>
#include <string>
#include <vector>

namespace kaviplex::bench {

// What the child printed on standard output; none when it could not start
// or did not exit with 0. `arguments` starts with the child's argv[0].
std::optional<std::string> outputOfSelf(const std::vector<std::string>& arguments);

}  // namespace kaviplex::bench
