#pragma once
// The store's embeddings in memory, for the nearest-neighbour pass of a
// search. Each vector is kept scaled to length one and rounded to 16-bit
// steps of its largest value: a quarter of the memory of the doubles, and a
// pass over 100,000 of them takes a few milliseconds. The rounded vectors
// only pick the candidates: each estimate comes with a bound on its error,
// and every record whose bounds reach the floor and the best ones is read
// again and compared in double with EmbeddingEngine::cosineSimilarity(), so
// the floor, the order and the ties come out exactly as comparing every
// stored vector in double would give them.
//
// The vectors follow the store through its change log: after a write only
// the changed rows are read again; a file without a log, a log that no
// longer reaches back far enough, or a store opened anew (a new file in
// the old one's place) is read whole. Safe to share between
// threads; one search at a time uses it.
#include "Database.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kaviplex {

class StoredVectors {
public:
    static constexpr double similarityFloor = 0.35;

    // A pass over at least `sharedFrom` stored values (16 MB: about 14,000
    // vectors of the installed engine) is shared among a few threads.
    static constexpr std::size_t defaultSharedFrom = std::size_t{8} << 20;
    explicit StoredVectors(std::size_t sharedFrom = defaultSharedFrom) : sharedFrom_(sharedFrom) {}

    // The similarity a cosine gives: (cosine - floor) / (1 - floor), 0 below
    // the floor or when it is not a number.
    static double rescaledSimilarity(double cosine) {
        return cosine >= similarityFloor ? (cosine - similarityFloor) / 0.65 : 0;
    }

    // The records whose embedding's cosine with `query` is at least the
    // floor, best first, equal similarities in the store's order; at most
    // `limit`. Each comes with its rescaled similarity, (cosine - floor) /
    // (1 - floor). Throws the store's errors.
    std::vector<std::pair<Screenshot, double>> nearest(Database& db, const std::vector<double>& query,
                                                       std::size_t limit);

    // Reads what changed in the store since the last call.
    void catchUp(Database& db);

    // The bytes the vectors take.
    std::size_t memoryInUse() const;

private:
    struct Entry {
        std::int64_t row = 0;
        std::size_t offset = 0;
        std::uint32_t length = 0;  // 0: removed
        float step = 0;  // the value of one unit of its rounded values
        bool exactOnly = false;  // rounding cannot stand for it: always compared in double
    };

    // The rounded values in blocks of a few megabytes: growing never copies
    // them all, and a vector never straddles two blocks.
    class Values {
    public:
        static constexpr std::size_t blockLength = std::size_t{1} << 21;
        // Room for `count` values (at most blockLength), and its offset.
        std::pair<std::int16_t*, std::size_t> append(std::size_t count);
        const std::int16_t* at(std::size_t offset) const {
            return blocks_[offset / blockLength].get() + offset % blockLength;
        }
        std::size_t size() const { return blocks_.empty() ? 0 : (blocks_.size() - 1) * blockLength + used_; }
        void clear() {
            blocks_.clear();
            used_ = 0;
        }

    private:
        struct Free {
            void operator()(std::int16_t* block) const;
        };
        std::vector<std::unique_ptr<std::int16_t[], Free>> blocks_;
        std::size_t used_ = 0;  // of the last block
    };

    void catchUpLocked(Database& db);
    void put(std::int64_t row, const Blob& blob);
    void remove(std::int64_t row);
    void compact();

    const std::size_t sharedFrom_;
    mutable std::mutex mutex_;
    std::optional<Database::ChangeStamp> stamp_;
    std::optional<std::int64_t> through_;
    std::uint64_t opening_ = 0;  // of the store that through_ counts in
    std::vector<Entry> entries_;
    Values values_;
    std::unordered_map<std::int64_t, std::size_t> entryOfRow_;
    std::size_t unusedValues_ = 0;  // the values of removed entries
};

}  // namespace kaviplex
