#include "Search.h"

#include "Paths.h"
#include "Sqlite.h"
#include "Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace kaviplex {
namespace {

constexpr int textHitLimit = 100;
constexpr int semanticCandidateLimit = 100;

constexpr double textWeight = 0.55;
constexpr double semanticWeight = 0.35;
constexpr double boostWeight = 0.1;
constexpr double recencyWeight = 0.6;
constexpr double largestOpenCountBoost = 0.3;
constexpr double naturalLogOfTen = 2.302585092994046;
constexpr double exactMatchBoost = 0.1;
constexpr double secondsPerDay = 86400;
constexpr double relativeCutOff = 0.2;

// A query longer than this was pasted, not typed. The text index is asked
// for its first words only, each found whole: the cost of a query grows
// with its words (with the square of the repeated ones), and with the
// words of a single letter that a prefix star makes of "let's"; a sixteen
// words long stretch of a page picks the screenshots that show it.
constexpr std::size_t longestTypedQuery = 1000;
constexpr std::size_t pastedWordsSearched = 16;

bool isPasted(const std::string& query) {
    return query.size() > longestTypedQuery && Text::characterCount(query) > longestTypedQuery;
}

// The errors FTS5 gives for a MATCH text it cannot read: stray punctuation
// ("node.js", "C++"), an unclosed quote, and a word before a colon or a
// hyphen taken for the name of a column ("12:30", "e-mail").
bool isMatchTextError(const SqliteError& error) {
    if (error.primaryCode() != SQLITE_ERROR)
        return false;
    const std::string_view message = error.what();
    for (std::string_view start :
         {"fts5: syntax error", "unterminated string", "no such column:", "unknown special query"})
        if (message.starts_with(start))
            return true;
    return false;
}

std::string removingAll(std::string text, const std::string& target) {
    for (auto at = text.find(target); at != std::string::npos; at = text.find(target, at))
        text.erase(at, target.size());
    return text;
}

// The file name with every "." + extension removed, in its composed form,
// so that canonically equivalent names give the same key.
std::string fileNameKey(const std::string& path) {
    const std::string name = Text::composed(Paths::lastPathComponent(path));
    return removingAll(name, "." + Paths::pathExtension(name));
}

struct Candidate {
    Screenshot screenshot;
    double textScore = 0;
    double semanticScore = 0;
};

// Candidates by id, enumerated in the order their ids first came in.
class CandidateTable {
public:
    void put(Candidate candidate) {
        auto [it, inserted] = index_.try_emplace(candidate.screenshot.id, entries_.size());
        if (inserted)
            entries_.push_back(std::move(candidate));
        else
            entries_[it->second] = std::move(candidate);
    }
    void putIfAbsent(Candidate candidate) {
        if (!index_.contains(candidate.screenshot.id))
            put(std::move(candidate));
    }
    std::vector<Candidate>& entries() { return entries_; }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Candidate> entries_;
};

double score(const Candidate& candidate, const Text::CaselessNeedle& query, double normaliser) {
    const Screenshot& s = candidate.screenshot;
    // Subtracted as seconds in double precision: the clock's tick count
    // cannot hold the distance to a date a few centuries back.
    using Seconds = std::chrono::duration<double>;
    double age =
        (Seconds(Clock::now().time_since_epoch()) - Seconds(s.createdAt.time_since_epoch())).count() / secondsPerDay;
    if (!(age >= 0))
        age = 0;
    const double recencyBoost = std::min(1 / (age + 1), 1.0);
    const double openCountBoost =
        s.openCount >= 1
            ? largestOpenCountBoost * std::min(std::log(static_cast<double>(s.openCount) + 1) / naturalLogOfTen, 1.0)
            : 0;
    const double exactBoost = query.foundIn(s.ocrText) ? exactMatchBoost : 0;
    return ((openCountBoost + recencyBoost * recencyWeight) + exactBoost) * boostWeight +
           ((candidate.textScore / normaliser) * textWeight + candidate.semanticScore * semanticWeight);
}

}  // namespace

Search::Search(std::shared_ptr<Database> db) : Search(std::move(db), EmbeddingEngine()) {}

Search::Search(std::shared_ptr<Database> db, EmbeddingEngine engine)
    : db_(std::move(db)), embeddingEngine_(std::move(engine)), storedVectors_(std::make_shared<StoredVectors>()) {}

void Search::interrupt() const noexcept {
    db_->interrupt();
}

void Search::resume() const noexcept {
    db_->resume();
}

std::vector<std::pair<Screenshot, double>> Search::textHits(const std::string& text) {
    if (isPasted(text)) {
        std::vector<std::string> words = Text::words(text);
        words.resize(std::min(words.size(), pastedWordsSearched));
        std::string first;
        for (const std::string& word : words)
            first += (first.empty() ? "" : " ") + word;
        return db_->searchMatch(Database::wholeWordsFtsQuery(first), textHitLimit);
    }
    // A query that is not valid FTS5 is tried once more with its words as
    // plain strings; a valid one keeps its FTS5 meaning.
    try {
        return db_->searchFTS(text, textHitLimit);
    } catch (const SqliteError& error) {
        if (!isMatchTextError(error))
            throw;
    }
    return db_->searchMatch(Database::quotedFtsQuery(text), textHitLimit);
}

std::vector<std::pair<Screenshot, double>> Search::findSemanticCandidates(const std::vector<double>& queryVector,
                                                                          int limit) {
    return storedVectors_->nearest(*db_, queryVector, static_cast<std::size_t>(std::max(limit, 0)));
}

void Search::prepare() {
    storedVectors_->catchUp(*db_);
    db_->prepareSearch();
}

std::vector<SearchResult> Search::recent(int limit) {
    std::vector<SearchResult> results;
    for (Screenshot& screenshot : db_->recentScreenshots(limit))
        results.push_back(SearchResult{std::move(screenshot), 0});
    return results;
}

std::vector<SearchResult> Search::query(const std::string& text, int limit) {
    const std::optional<std::vector<double>> queryVector = embeddingEngine_.embed(text);

    CandidateTable table;
    for (auto& [screenshot, bm25] : textHits(text)) {
        double semanticScore = 0;
        if (queryVector && screenshot.embedding)
            semanticScore = StoredVectors::rescaledSimilarity(
                EmbeddingEngine::cosineSimilarity(*queryVector, EmbeddingEngine::decode(*screenshot.embedding)));
        table.put({std::move(screenshot), std::abs(bm25), semanticScore});
    }
    if (queryVector) {
        for (auto& [screenshot, similarity] : findSemanticCandidates(*queryVector, semanticCandidateLimit))
            table.putIfAbsent({std::move(screenshot), 0, similarity});
    }

    double greatestTextScore = table.entries().empty() ? 1.0 : 0;
    for (const Candidate& candidate : table.entries())
        greatestTextScore = std::max(greatestTextScore, candidate.textScore);
    const double normaliser = greatestTextScore > 0 ? greatestTextScore : 1.0;

    const Text::CaselessNeedle needle(text);
    std::vector<SearchResult> scored;
    scored.reserve(table.entries().size());
    for (Candidate& candidate : table.entries()) {
        const double value = score(candidate, needle, normaliser);
        scored.push_back({std::move(candidate.screenshot), value});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });

    // The same screenshot twice (a copy in another folder, the same image
    // saved as PNG and JPEG) shows once, by its best result; another
    // screenshot under a common name ("image.png") has a text of its own and
    // stays. Texts are compared only among results whose names collide.
    std::vector<SearchResult> unique;
    std::unordered_map<std::string, std::vector<std::size_t>> keptByKey;
    for (SearchResult& result : scored) {
        std::vector<std::size_t>& kept = keptByKey[fileNameKey(result.screenshot.path)];
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](std::size_t index) {
            return unique[index].screenshot.ocrText == result.screenshot.ocrText;
        });
        if (seen)
            continue;
        kept.push_back(unique.size());
        unique.push_back(std::move(result));
    }
    if (unique.empty() || !(unique.front().score > 0))
        return {};

    const double cutOff = unique.front().score * relativeCutOff;
    unique.resize(std::min(unique.size(), static_cast<std::size_t>(std::max(limit, 0))));
    std::erase_if(unique, [cutOff](const SearchResult& result) { return !(result.score >= cutOff); });
    return unique;
}

}  // namespace kaviplex
