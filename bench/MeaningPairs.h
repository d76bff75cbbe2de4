#pragma once
// The pairs of bench/data/meaning/pairs.tsv: what a person types for a
// screenshot they remember, and the text that screenshot shows. The file
// splits them into a half to tune on and a half to report on.
#include <string>
#include <vector>

namespace kaviplex::bench {

struct MeaningPair {
    std::string query;
    std::string text;
};

// The pairs of one half, "tune" or "report", in the file's order.
std::vector<MeaningPair> meaningPairs(const std::string& split);

}  // namespace kaviplex::bench
