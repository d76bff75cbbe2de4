#pragma once
// The ranked search: full-text hits and embedding neighbours of a query,
// scored by relevance, similarity, recency, opens and an exact-text bonus.
//
// A search is a small value; its copies share the database, the model and
// the store's embeddings in memory (StoredVectors), which follow the store's
// writes, so a keystroke costs one pass over vectors in memory instead of a
// read of every record.
#include "Database.h"
#include "EmbeddingEngine.h"
#include "Models.h"
#include "StoredVectors.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kaviplex {

class Search {
public:
    explicit Search(std::shared_ptr<Database> db);
    Search(std::shared_ptr<Database> db, EmbeddingEngine engine);

    // Best first, at most `limit`; throws the store's errors.
    std::vector<SearchResult> query(const std::string& text, int limit);
    // The `limit` newest screenshots, newest first, each with score 0: what
    // is shown while there is no query. Read through the search's store, so
    // interrupt() stops it as it stops a query.
    std::vector<SearchResult> recent(int limit);

    // Asks a query running on another thread to stop: it throws SqliteError
    // SQLITE_INTERRUPT at its store's next step, and so does every query on
    // the same store until resume(). Work between two reads runs on.
    void interrupt() const noexcept;
    void resume() const noexcept;

    // Reads what the searches keep in memory now, so that the first query
    // does not wait for it.
    void prepare();

private:
    std::vector<std::pair<Screenshot, double>> textHits(const std::string& text);
    std::vector<std::pair<Screenshot, double>> findSemanticCandidates(const std::vector<double>& queryVector,
                                                                      int limit);

    std::shared_ptr<Database> db_;
    EmbeddingEngine embeddingEngine_;
    std::shared_ptr<StoredVectors> storedVectors_;
};

}  // namespace kaviplex
