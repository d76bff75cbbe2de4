/*
 * Matches each argument against the option list in order, first match winning. A name ending in
 * '=' matches by prefix and receives the rest of the argument; any other name must match exactly
 * and receives an empty value.
 */
#include "Options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kaviplex::bench {

bool readOptions(int argc, char** argv, const std::vector<Option>& options, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto names = [&argument](const Option& option) {
            return option.name.ends_with('=') ? argument.starts_with(option.name) : argument == option.name;
        };
        const auto option = std::find_if(options.begin(), options.end(), names);
        if (option != options.end())
            option->take(argument.substr(option->name.ends_with('=') ? option->name.size() : argument.size()));
        else if (!argument.starts_with("--benchmark")) {
            std::fprintf(stderr, "usage: %s\n", usage);
            return false;
        }
    }
    return true;
}

int atLeastOne(const std::string& value) {
    // Text that is not a number, or is zero or negative, reads as 1: "abc" and "-3" both give 1.
    return std::max(1, std::atoi(value.c_str()));
}

}  // namespace kaviplex::bench
