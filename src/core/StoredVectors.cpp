#include "StoredVectors.h"

#include "EmbeddingEngine.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <system_error>
#include <thread>

namespace kaviplex {
namespace {

// The largest rounded value: a unit vector's largest value becomes this
// many steps.
constexpr double largestStep = 32767;

// What the arithmetic in float adds to an estimate's error, beyond the
// rounding of the values (bounded per vector): the query in float and the
// sums in float stay below 1e-4 for vectors of a few thousand values; this
// leaves room to spare.
constexpr double floatSlack = 1e-3;

// Norms in this range keep every scaled value a double holds closely; a
// vector outside it is compared in double only.
constexpr double smallestNorm = 1e-150;
constexpr double largestNorm = 1e150;

// How many threads share a pass: memory gives little more beyond four.
std::size_t scanThreads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// The bounds of one record's cosine with the query.
struct Candidate {
    std::int64_t row;
    double lowest;
    double highest;
};

// The doubles of a blob, as EmbeddingEngine::decode() reads them (eight
// bytes each, least significant first), into `values`.
void readValues(const Blob& blob, std::size_t count, std::vector<double>& values) {
    values.resize(count);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(values.data(), blob.data(), count * sizeof(double));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t bits = 0;
            for (int byte = 7; byte >= 0; --byte)
                bits = (bits << 8) | blob[i * 8 + static_cast<std::size_t>(byte)];
            values[i] = std::bit_cast<double>(bits);
        }
    }
}

// The dot product of a vector of floats and one of rounded values, in
// steps of the latter.
float dotInSteps(const float* a, const std::int16_t* b, std::size_t n) {
    // Eight running sums, so that the compiler can keep them in one vector
    // register.
    float sums[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k)
            sums[k] += a[i + k] * static_cast<float>(b[i + k]);
    float dot = 0;
    for (; i < n; ++i)
        dot += a[i] * static_cast<float>(b[i]);
    for (float sum : sums)
        dot += sum;
    return dot;
}

}  // namespace

void StoredVectors::Values::Free::operator()(std::int16_t* block) const {
    std::free(block);
}

std::pair<std::int16_t*, std::size_t> StoredVectors::Values::append(std::size_t count) {
    if (blocks_.empty() || used_ + count > blockLength) {
        // In huge pages where the system gives them: filling 40 MB of small
        // pages one fault at a time takes longer than reading the vectors.
        constexpr std::size_t hugePage = std::size_t{2} << 20;
        void* block = std::aligned_alloc(hugePage, blockLength * sizeof(std::int16_t));
        if (!block)
            throw std::bad_alloc();
        ::madvise(block, blockLength * sizeof(std::int16_t), MADV_HUGEPAGE);
        blocks_.emplace_back(static_cast<std::int16_t*>(block));
        used_ = 0;
    }
    const std::size_t offset = (blocks_.size() - 1) * blockLength + used_;
    used_ += count;
    return {blocks_.back().get() + (offset % blockLength), offset};
}

std::size_t StoredVectors::memoryInUse() const {
    std::lock_guard lock(mutex_);
    return values_.size() * sizeof(std::int16_t) + entries_.capacity() * sizeof(Entry) +
           entryOfRow_.size() * (sizeof(std::int64_t) + sizeof(std::size_t) + 2 * sizeof(void*));
}

void StoredVectors::catchUp(Database& db) {
    std::lock_guard lock(mutex_);
    catchUpLocked(db);
}

void StoredVectors::catchUpLocked(Database& db) {
    // The stamp and the log are read before the rows: a write landing in
    // between moves both on, and the next call reads its rows again.
    const Database::ChangeStamp stamp = db.changeStamp();
    if (stamp_ == stamp)
        return;
    stamp_.reset();
    // A store opened anew may be another file, whose change numbers say
    // nothing of the rows read before.
    if (stamp.opening != opening_)
        through_.reset();
    const ChangedRows changes = db.changedRowsSince(through_);
    if (changes.rows) {
        for (std::int64_t row : *changes.rows)
            remove(row);
        db.forEachEmbedding(*changes.rows,
                            [&](Database::StoredEmbedding&& stored) { put(stored.row, stored.embedding); });
        if (unusedValues_ > values_.size() / 4)
            compact();
    } else {
        entries_.clear();
        values_.clear();
        entryOfRow_.clear();
        unusedValues_ = 0;
        db.forEachEmbedding(std::nullopt,
                            [&](Database::StoredEmbedding&& stored) { put(stored.row, stored.embedding); });
    }
    through_ = changes.through;
    opening_ = stamp.opening;
    stamp_ = stamp;
}

void StoredVectors::put(std::int64_t row, const Blob& blob) {
    const std::size_t length = blob.size() / sizeof(double);  // a partial value at the end is ignored, as decode() does
    if (length == 0)
        return;
    thread_local std::vector<double> values;
    readValues(blob, length, values);
    double squares = 0;
    for (double value : values)
        squares += value * value;
    const double norm = std::sqrt(squares);
    Entry entry{row, 0, static_cast<std::uint32_t>(length), 0, true};
    double largest = 0;
    for (double value : values)
        largest = std::max(largest, std::abs(value / norm));
    if (norm >= smallestNorm && norm <= largestNorm && largest > 0 && length <= Values::blockLength) {
        const double step = largest / largestStep;
        auto [rounded, offset] = values_.append(length);
        for (std::size_t i = 0; i < length; ++i)
            rounded[i] = static_cast<std::int16_t>(std::lround(values[i] / norm / step));
        entry.offset = offset;
        entry.step = static_cast<float>(step);
        entry.exactOnly = false;
    }
    entryOfRow_[row] = entries_.size();
    entries_.push_back(entry);
}

void StoredVectors::remove(std::int64_t row) {
    const auto found = entryOfRow_.find(row);
    if (found == entryOfRow_.end())
        return;
    Entry& entry = entries_[found->second];
    unusedValues_ += entry.exactOnly ? 0 : entry.length;
    entry.length = 0;
    entryOfRow_.erase(found);
}

void StoredVectors::compact() {
    std::vector<Entry> entries;
    Values values;
    entries.reserve(entryOfRow_.size());
    entryOfRow_.clear();
    for (const Entry& entry : entries_) {
        if (entry.length == 0)
            continue;
        Entry moved = entry;
        if (!entry.exactOnly) {
            auto [unit, offset] = values.append(entry.length);
            std::memcpy(unit, values_.at(entry.offset), entry.length * sizeof(std::int16_t));
            moved.offset = offset;
        }
        entryOfRow_[moved.row] = entries.size();
        entries.push_back(moved);
    }
    entries_ = std::move(entries);
    values_ = std::move(values);
    unusedValues_ = 0;
}

std::vector<std::pair<Screenshot, double>> StoredVectors::nearest(Database& db, const std::vector<double>& query,
                                                                  std::size_t limit) {
    std::vector<std::int64_t> rows;
    {
        std::lock_guard lock(mutex_);
        catchUpLocked(db);
        if (query.empty() || limit == 0)
            return {};

        double squares = 0;
        for (double value : query)
            squares += value * value;
        const double norm = std::sqrt(squares);
        const bool queryInFloats = norm >= smallestNorm && norm <= largestNorm;
        std::vector<float> unit(query.size());
        double unitSum = 0;  // of the absolute values
        for (std::size_t i = 0; queryInFloats && i < query.size(); ++i) {
            unit[i] = static_cast<float>(query[i] / norm);
            unitSum += std::abs(query[i] / norm);
        }

        // Every record whose cosine may reach the floor, with the lowest
        // and highest its cosine can be; and those to be compared in double
        // whatever their rounded values say. Rounding moves each value by at
        // most half a step, and so the cosine by at most half a step times
        // the sum of the query's absolute values.
        struct Found {
            std::vector<Candidate> candidates;
            std::vector<std::int64_t> exact;
        };
        auto scan = [&](std::size_t begin, std::size_t end) {
            Found found;
            for (std::size_t i = begin; i < end; ++i) {
                const Entry& entry = entries_[i];
                if (entry.length != query.size())
                    continue;
                if (entry.exactOnly || !queryInFloats) {
                    found.exact.push_back(entry.row);
                    continue;
                }
                const double estimate =
                    static_cast<double>(entry.step) * dotInSteps(unit.data(), values_.at(entry.offset), entry.length);
                const double error = static_cast<double>(entry.step) / 2 * unitSum + floatSlack;
                if (estimate + error >= similarityFloor)
                    found.candidates.push_back({entry.row, estimate - error, estimate + error});
            }
            return found;
        };
        // A pass over a large store waits on memory, not on arithmetic: a
        // few threads side by side read it in a third of the time.
        const std::size_t slices = values_.size() < sharedFrom_ ? 1 : scanThreads();
        auto sliceStart = [&](std::size_t k) { return entries_.size() * k / slices; };
        auto add = [](Found& found, Found more) {
            found.candidates.insert(found.candidates.end(), more.candidates.begin(), more.candidates.end());
            found.exact.insert(found.exact.end(), more.exact.begin(), more.exact.end());
        };
        std::vector<std::future<Found>> others;
        try {
            for (std::size_t k = 1; k < slices; ++k)
                others.push_back(std::async(std::launch::async, scan, sliceStart(k), sliceStart(k + 1)));
        } catch (const std::system_error&) {
            // No thread to be had: this one reads the slices left as well.
        }
        Found found = scan(0, sliceStart(1));
        add(found, scan(sliceStart(others.size() + 1), entries_.size()));  // none when every slice has a thread
        for (auto& other : others)
            add(found, other.get());
        std::vector<Candidate>& candidates = found.candidates;
        rows = std::move(found.exact);

        // The best `limit` in double are among those that can reach the
        // limit-th best of the lowest bounds.
        if (candidates.size() > limit) {
            auto byLowest = [](const Candidate& a, const Candidate& b) { return a.lowest > b.lowest; };
            std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                             candidates.end(), byLowest);
            const double threshold = candidates[limit - 1].lowest;
            std::erase_if(candidates, [threshold](const Candidate& c) { return !(c.highest >= threshold); });
        }
        for (const Candidate& candidate : candidates)
            rows.push_back(candidate.row);
    }

    // In the store's order, so that the stable sort leaves equal
    // similarities in it.
    std::sort(rows.begin(), rows.end());
    std::vector<std::pair<Screenshot, double>> neighbours;
    for (Screenshot& screenshot : db.screenshotsByRows(rows)) {
        if (!screenshot.embedding)
            continue;
        const std::vector<double> vector = EmbeddingEngine::decode(*screenshot.embedding);
        if (vector.size() != query.size())
            continue;
        const double cosine = EmbeddingEngine::cosineSimilarity(query, vector);
        if (cosine >= similarityFloor)
            neighbours.emplace_back(std::move(screenshot), rescaledSimilarity(cosine));
    }
    std::stable_sort(neighbours.begin(), neighbours.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (neighbours.size() > limit)
        neighbours.erase(neighbours.begin() + static_cast<std::ptrdiff_t>(limit), neighbours.end());
    return neighbours;
}

}  // namespace kaviplex
