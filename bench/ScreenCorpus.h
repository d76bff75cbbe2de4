#pragma once
// Screenshot-like texts for the benchmarks, cut from this machine's own
// documents: manual pages (their roff stripped), the texts and changelogs in
// /usr/share/doc, the common licences and C headers, mixed with mail and chat
// screens, with the light faults of text recognition (l read as 1, rn as m).
// A machine without manual pages gets its texts from the other sources.
//
// The texts depend only on the machine's files and a fixed seed. They are
// made once and kept in a file of the given folder whose name carries the
// generator's version, so that everything derived from them (a benchmark's
// store) can be keyed by that version too.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kaviplex::bench {

class ScreenCorpus {
public:
    // Moves on whenever the texts made from the same files change.
    static constexpr int version = 1;

    // At least `count` texts of 300 to 2,000 bytes; made and kept in
    // `folder` on first use, read from there afterwards.
    static ScreenCorpus load(const std::filesystem::path& folder, std::size_t count);

    const std::vector<std::string>& texts() const { return texts_; }
    std::uint64_t bytes() const;
    // What the texts were cut from, for the benchmark's printout.
    const std::string& sources() const { return sources_; }

private:
    std::vector<std::string> texts_;
    std::string sources_;
};

}  // namespace kaviplex::bench
