#pragma once
// The ranking exactly as its text states it, step by step, for benchmarks to
// compare the program's search with: the full-text search ranked by bm25
// (an invalid MATCH text tried once more with its words quoted, as the
// program does), every record read whole and its embedding decoded and
// compared at each query, the five signals, the stable sort, one result
// per screenshot (file name and recognised text) and the cut-off. Nothing is
// kept between queries.
#include "Database.h"
#include "EmbeddingEngine.h"
#include "Models.h"

#include <string>
#include <vector>

namespace kaviplex::bench {

std::vector<SearchResult> literalSearch(Database& db, const EmbeddingEngine& engine, const std::string& query,
                                        int limit);

// Whether two answers to the same query agree: the same records in the same
// order, except that records of exactly equal scores may come in any order
// among themselves (the ranking leaves that order open). Scores may differ
// by `scoreTolerance`, as the clock moves on between two searches and
// recency with it. When they differ, `difference` says how, both lists in
// full.
bool sameRanking(const std::vector<SearchResult>& expected, const std::vector<SearchResult>& actual,
                 std::string& difference, double scoreTolerance = 1e-4);

}  // namespace kaviplex::bench
