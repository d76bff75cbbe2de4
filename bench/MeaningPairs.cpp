/*
 * Reads the pairs file under KAVIPLEX_BENCH_DATA line by line. Each line is split at its first two
 * tabs into half, query and text, skipping blank lines and lines starting with '#'.
 */
#include "MeaningPairs.h"

#include <fstream>

namespace kaviplex::bench {

std::vector<MeaningPair> meaningPairs(const std::string& split) {
    std::ifstream in(std::string(KAVIPLEX_BENCH_DATA) + "/meaning/pairs.tsv");
    std::vector<MeaningPair> pairs;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        const auto first = line.find('\t'), second = line.find('\t', first + 1);
        // Only lines whose first field equals `split` are kept, so a line for the other half is
        // ignored.
        if (line.substr(0, first) == split)
            pairs.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return pairs;
}

}  // namespace kaviplex::bench
