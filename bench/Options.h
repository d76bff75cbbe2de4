#pragma once
// The command line of a benchmark program: each argument names one of its
// options, "--name=VALUE" or a bare "--flag"; Google Benchmark's own
// (--benchmark...) are left to the library.
#include <functional>
#include <string>
#include <vector>

namespace kaviplex::bench {

struct Option {
    std::string name;  // ends in '=' when it takes the rest of the argument as its value
    std::function<void(const std::string& value)> take;  // the value, empty for a flag
};

// Hands every argument after argv[0] to the option it names. At one that no
// option names, prints "usage: " and `usage` to standard error and returns
// false.
bool readOptions(int argc, char** argv, const std::vector<Option>& options, const char* usage);

// A count an option sets: its value as a number, at least 1.
int atLeastOne(const std::string& value);

}  // namespace kaviplex::bench
