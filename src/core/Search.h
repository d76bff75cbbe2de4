#pragma once
// The ranked search: full-text hits and embedding neighbours of a query,
// scored by relevance, similarity, recency, opens and an exact-text bonus.
#include "Database.h"
#include "EmbeddingEngine.h"
#include "Models.h"

#include <memory>
#include <string>
#include <vector>

namespace kaviplex {

class Search {
public:
    explicit Search(std::shared_ptr<Database> db);
    Search(std::shared_ptr<Database> db, EmbeddingEngine engine);

    // Best first, at most `limit`; throws the store's errors.
    std::vector<SearchResult> query(const std::string& text, int limit);

private:
    std::shared_ptr<Database> db_;
    EmbeddingEngine embeddingEngine_;
};

}  // namespace kaviplex
