/*
 * Rebuilds the ranking from scratch for each query, so that benchmarks can check the program's
 * answers against it. literalSearch collects full-text hits through textHits and embedding matches
 * through semanticCandidates into one table keyed by screenshot id. It scores every entry with
 * score, sorts the entries, and keeps one result per fileNameKey and recognised text before
 * applying the limit and a relative cut-off. sameRanking compares such a list with another, and
 * listing prints both lists when they disagree.
 */
#include "LiteralSearch.h"

#include "Paths.h"
#include "Sqlite.h"
#include "Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>
#include <unordered_map>

namespace kaviplex::bench {
namespace {

// The MATCH texts FTS5 cannot read, which the program searches once more
// with every word quoted: the same messages as the program's search takes.
bool isMatchTextError(const SqliteError& error) {
    // Only a plain SQLITE_ERROR whose message starts with one of these texts counts as unreadable
    // MATCH text; textHits rethrows any other error.
    if (error.primaryCode() != SQLITE_ERROR)
        return false;
    const std::string_view message = error.what();
    for (std::string_view start :
         {"fts5: syntax error", "unterminated string", "no such column:", "unknown special query"})
        if (message.starts_with(start))
            return true;
    return false;
}

std::vector<std::pair<Screenshot, double>> textHits(Database& db, const std::string& query) {
    try {
        // Returns up to 100 hits with their bm25 values; MATCH text that FTS5 rejects throws here
        // and falls through to the quoted retry below.
        return db.searchFTS(query, 100);
    } catch (const SqliteError& error) {
        if (!isMatchTextError(error))
            throw;
    }
    return db.searchMatch(Database::quotedFtsQuery(query), 100);
}

double similarity(const std::vector<double>& queryVector, const Blob& embedding) {
    const double cosine = EmbeddingEngine::cosineSimilarity(queryVector, EmbeddingEngine::decode(embedding));
    // Maps cosine 0.35..1 linearly onto 0..1, and anything lower (or NaN) to 0: a cosine of 0.675
    // gives 0.5, and 0.2 gives 0.
    return cosine >= 0.35 ? (cosine - 0.35) / 0.65 : 0;
}

// Every record read whole, its vector decoded and compared with the query's.
std::vector<std::pair<Screenshot, double>> semanticCandidates(Database& db, const std::vector<double>& queryVector,
                                                              std::size_t limit) {
    std::vector<std::pair<Screenshot, double>> collected;
    for (Screenshot& record : db.allScreenshots()) {
        if (!record.embedding)
            continue;
        const std::vector<double> vector = EmbeddingEngine::decode(*record.embedding);
        // A stored vector whose dimension differs from the query's cannot be compared, so that
        // record is skipped rather than scored.
        if (vector.size() != queryVector.size() || queryVector.empty())
            continue;
        const double cosine = EmbeddingEngine::cosineSimilarity(queryVector, vector);
        if (cosine >= 0.35)  // false for a product of norms not above 0 (cosine 0) and for NaN
            collected.emplace_back(std::move(record), (cosine - 0.35) / 0.65);
    }
    // The sort is stable, so records of equal similarity keep the order allScreenshots gave them
    // before the list is cut to `limit`.
    std::stable_sort(collected.begin(), collected.end(), [](auto& a, auto& b) { return a.second > b.second; });
    collected.resize(std::min(collected.size(), limit));
    return collected;
}

struct Candidate {
    Screenshot screenshot;
    double textScore = 0;
    double semanticScore = 0;
};

double score(const Candidate& candidate, const std::string& query, double normaliser) {
    const Screenshot& s = candidate.screenshot;
    using Seconds = std::chrono::duration<double>;
    // Age is in days. A creation time in the future gives a negative age, which the check below
    // turns into 0, as it does NaN.
    double age = (Seconds(Clock::now().time_since_epoch()) - Seconds(s.createdAt.time_since_epoch())).count() / 86400;
    if (!(age >= 0))
        age = 0;
    const double recency = std::min(1 / (age + 1), 1.0);
    // This is log base 10 of openCount + 1, capped at 1 and weighted 0.3: 9 opens give log10(10) =
    // 1, so 0.3, and 0 opens give 0.
    const double opens =
        s.openCount >= 1 ? 0.3 * std::min(std::log(static_cast<double>(s.openCount) + 1) / 2.302585092994046, 1.0) : 0;
    const double exact = Text::containsIgnoringCase(s.ocrText, query) ? 0.1 : 0;
    // Text weighs 0.55, semantic 0.35, and the rest 0.1 together. A fresh, never-opened screenshot
    // with the best text score, semantic 0.5 and the query in its text scores (0.6 + 0.1) * 0.1 +
    // 0.55 + 0.175 = 0.795.
    return ((opens + recency * 0.6) + exact) * 0.1 +
           ((candidate.textScore / normaliser) * 0.55 + candidate.semanticScore * 0.35);
}

// The last path component with every "." + extension removed, compared as
// Unicode text.
std::string fileNameKey(const std::string& path) {
    std::string name = Paths::lastPathComponent(path);
    const std::string suffix = "." + Paths::pathExtension(name);
    // Each occurrence is erased and the search resumes at the same index, so "a.png.png" loses
    // both ".png" pieces.
    for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at))
        name.erase(at, suffix.size());
    // The composed form puts names that differ only in Unicode composition on the same key.
    return Text::composed(name);
}

bool tie(double a, double b) {
    // The tolerance is relative, 1e-9 of `a`, but becomes an absolute 1e-9 when `a` is smaller
    // than 1 in size.
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a));
}

std::string listing(const std::vector<SearchResult>& results) {
    std::string text;
    for (std::size_t i = 0; i < results.size(); ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "    %2zu %s %.9f\n", i + 1, results[i].screenshot.id.c_str(),
                      results[i].score);
        text += line;
    }
    // An empty list prints as "(none)", so both headings of the difference text still show a body.
    return text.empty() ? "    (none)\n" : text;
}

}  // namespace

std::vector<SearchResult> literalSearch(Database& db, const EmbeddingEngine& engine, const std::string& query,
                                        int limit) {
    // The embedding may be absent; then no semantic scores are computed and only full-text hits
    // are ranked.
    const auto queryVector = engine.embed(query);

    std::vector<Candidate> table;
    std::unordered_map<std::string, std::size_t> byId;
    for (auto& [screenshot, bm25] : textHits(db, query)) {
        const double semantic =
            queryVector && screenshot.embedding ? similarity(*queryVector, *screenshot.embedding) : 0;
        // FTS5's bm25 is lower for better matches and negative here, so its absolute value makes
        // larger mean better. A second hit for an id already in the table replaces the earlier
        // entry at its original position.
        Candidate candidate{std::move(screenshot), std::abs(bm25), semantic};
        if (auto [it, added] = byId.try_emplace(candidate.screenshot.id, table.size()); added)
            table.push_back(std::move(candidate));
        else
            table[it->second] = std::move(candidate);
    }
    // Semantic candidates only add records that the full-text search missed; those keep a text
    // score of 0 and their similarity from semanticCandidates.
    if (queryVector)
        for (auto& [screenshot, sim] : semanticCandidates(db, *queryVector, 100))
            if (byId.try_emplace(screenshot.id, table.size()).second)
                table.push_back({std::move(screenshot), 0, sim});

    // Text scores are divided by the largest one, so the best text hit contributes the full 0.55.
    // With an empty table, or with no positive text score, the divisor is 1.
    double greatest = table.empty() ? 1.0 : 0;
    for (const Candidate& candidate : table)
        greatest = std::max(greatest, candidate.textScore);
    const double normaliser = greatest > 0 ? greatest : 1.0;

    std::vector<SearchResult> results;
    for (Candidate& candidate : table) {
        const double value = score(candidate, query, normaliser);
        results.push_back({std::move(candidate.screenshot), value});
    }
    // The sort is stable, so equal scores keep table order: full-text hits first in bm25 order,
    // then semantic additions.
    std::stable_sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.score > b.score; });

    std::vector<SearchResult> unique;
    std::set<std::pair<std::string, std::string>> seen;  // file name key, recognised text
    // Because results are already sorted, the first copy of each (file name key, recognised text)
    // pair has the highest score, and later copies are dropped.
    for (SearchResult& result : results)
        if (seen.insert({fileNameKey(result.screenshot.path), result.screenshot.ocrText}).second)
            unique.push_back(std::move(result));
    // No result, or a best score of 0 or NaN, gives an empty answer rather than a list of zero
    // scores.
    if (unique.empty() || !(unique.front().score > 0))
        return {};
    const double best = unique.front().score;
    // A negative limit keeps nothing. Results under 20 percent of the best score are then dropped:
    // with a best of 0.8, anything below 0.16 goes.
    unique.resize(std::min(unique.size(), static_cast<std::size_t>(std::max(limit, 0))));
    std::erase_if(unique, [best](const SearchResult& result) { return !(result.score >= best * 0.2); });
    return unique;
}

bool sameRanking(const std::vector<SearchResult>& expected, const std::vector<SearchResult>& actual,
                 std::string& difference, double scoreTolerance) {
    bool same = expected.size() == actual.size();
    // Scores are compared position by position; the size check above guarantees actual[i] exists
    // for every i used here and below.
    for (std::size_t i = 0; same && i < expected.size(); ++i)
        same = std::abs(expected[i].score - actual[i].score) <= scoreTolerance;
    // Runs of equal scores in the expected list: the same ids in any order.
    // A run at the end may have been cut by the limit among equals, so only
    // its scores count.
    for (std::size_t start = 0; same && start < expected.size();) {
        std::size_t end = start + 1;
        // A run grows while each score ties with the run's first score, not with its neighbour's.
        while (end < expected.size() && tie(expected[end].score, expected[start].score))
            ++end;
        std::multiset<std::string> want, got;
        for (std::size_t i = start; i < end; ++i) {
            want.insert(expected[i].screenshot.id);
            got.insert(actual[i].screenshot.id);
        }
        // A one-record run at the end must still name the same id; only a longer final run is
        // judged by its scores alone.
        same = want == got || (end == expected.size() && end - start > 1);
        start = end;
    }
    if (!same)
        difference = "  literal:\n" + listing(expected) + "  ours:\n" + listing(actual);
    return same;
}

}  // namespace kaviplex::bench
