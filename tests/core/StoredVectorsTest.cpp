#include "Database.h"
#include "EmbeddingEngine.h"
#include "Paths.h"
#include "Sqlite.h"
#include "StoredVectors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kaviplex {
namespace {

constexpr std::size_t dimensions = 48;

using Ranked = std::vector<std::pair<std::string, double>>;

// Every stored vector compared in double, in the store's order.
Ranked everyVectorCompared(Database& db, const std::vector<double>& query, std::size_t limit) {
    Ranked ranked;
    for (const Screenshot& s : db.allScreenshots()) {
        if (!s.embedding)
            continue;
        const std::vector<double> vector = EmbeddingEngine::decode(*s.embedding);
        if (vector.size() != query.size() || query.empty())
            continue;
        const double cosine = EmbeddingEngine::cosineSimilarity(query, vector);
        if (cosine >= 0.35)
            ranked.emplace_back(s.id, (cosine - 0.35) / 0.65);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    ranked.resize(std::min(ranked.size(), limit));
    return ranked;
}

Ranked nearest(StoredVectors& vectors, Database& db, const std::vector<double>& query, std::size_t limit) {
    Ranked ranked;
    for (const auto& [screenshot, similarity] : vectors.nearest(db, query, limit))
        ranked.emplace_back(screenshot.id, similarity);
    return ranked;
}

class StoredVectorsTest : public test::HomeTest {
protected:
    std::string file_ = home_ / "kaviplex.db";
    std::mt19937 random_{11};
    int count_ = 0;

    // Vectors around one direction, so that many cosines crowd together
    // above the floor, where the floats alone could not order them.
    std::vector<double> around(const std::vector<double>& centre, double spread) {
        std::normal_distribution<double> noise(0, spread);
        std::vector<double> v = centre;
        for (double& x : v)
            x += noise(random_);
        return v;
    }

    // Many records in one transaction: one by one, each would wait for the disk.
    std::vector<std::string> addMany(const std::vector<Blob>& embeddings) {
        std::vector<std::string> ids;
        Sqlite(file_).write([&](SqliteConnection& c) {
            for (const Blob& embedding : embeddings) {
                ids.push_back("ID-" + std::to_string(++count_));
                c.execute(R"(INSERT INTO screenshots (id, path, createdAt, ocrText, openCount, lastOpenedAt, embedding,
                             thumbnailPath) VALUES (?, ?, ?, ?, ?, ?, ?, ?))",
                          rowValues({ids.back(), "/p/" + ids.back() + ".png", Clock::now(), "text", 0, std::nullopt,
                                     embedding, std::nullopt}));
            }
        });
        return ids;
    }

    std::string add(Database& db, std::optional<Blob> embedding) {
        const std::string id = "ID-" + std::to_string(++count_);
        db.insert({id, "/p/" + id + ".png", Clock::now(), "text", 0, std::nullopt, std::move(embedding), std::nullopt});
        return id;
    }

    void expectExact(StoredVectors& vectors, Database& db, const std::vector<std::vector<double>>& queries) {
        for (std::size_t q = 0; q < queries.size(); ++q)
            for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{100000}}) {
                SCOPED_TRACE("query " + std::to_string(q) + ", limit " + std::to_string(limit));
                EXPECT_EQ(nearest(vectors, db, queries[q], limit), everyVectorCompared(db, queries[q], limit));
            }
    }
};

TEST_F(StoredVectorsTest, FindsWhatComparingEveryVectorInDoubleFinds) {
    Database db(file_);
    const std::vector<double> centre = around(std::vector<double>(dimensions, 0.0), 1.0);
    std::vector<Blob> crowd;
    for (int i = 0; i < 1500; ++i)
        crowd.push_back(EmbeddingEngine::encode(around(centre, 0.05 + 0.002 * (i % 400))));
    // Cosines that differ in their seventh digit, beyond what floats order.
    const std::vector<double> near = around(centre, 0.2);
    for (int i = 0; i < 300; ++i)
        crowd.push_back(EmbeddingEngine::encode(around(near, 3e-7)));
    const std::vector<std::string> ids = addMany(crowd);
    // Equal vectors (equal similarities keep the store's order) and the
    // vectors a float cannot stand for.
    const Blob twin = EmbeddingEngine::encode(around(centre, 0.1));
    for (int i = 0; i < 3; ++i)
        add(db, twin);
    std::vector<double> huge = centre, tiny = centre, broken = centre;
    for (double& x : huge)
        x *= 1e200;
    for (double& x : tiny)
        x *= 1e-200;
    broken[3] = std::numeric_limits<double>::quiet_NaN();
    for (const auto& vector : {huge, tiny, broken, std::vector<double>(dimensions, 0.0), std::vector<double>(7, 1.0)})
        add(db, EmbeddingEngine::encode(vector));
    Blob ragged = EmbeddingEngine::encode(centre);
    ragged.resize(ragged.size() + 3);
    add(db, ragged);
    add(db, std::nullopt);

    const std::vector<std::vector<double>> queries = {
        centre, around(centre, 0.3), around(centre, 1.0), EmbeddingEngine::decode(twin), huge, near};
    // A store as large as would share the pass among threads: here any.
    StoredVectors vectors, shared(1);
    expectExact(vectors, db, queries);
    expectExact(shared, db, queries);

    // Our own writes and another connection's, read row by row.
    db.updateEmbedding(ids[10], EmbeddingEngine::encode(centre));
    db.updateEmbedding(ids[11], EmbeddingEngine::encode(std::vector<double>(5, 1.0)));
    db.deleteById(ids[12]);
    add(db, EmbeddingEngine::encode(around(centre, 0.01)));
    {
        Database other(file_);
        other.deleteById(ids[13]);
        other.updateEmbedding(ids[14], EmbeddingEngine::encode(around(centre, 0.02)));
        other.insert({"ID-other", "/p/other.png", Clock::now(), "text", 0, std::nullopt,
                      EmbeddingEngine::encode(around(centre, 0.03)), std::nullopt});
    }
    expectExact(vectors, db, queries);
    expectExact(shared, db, queries);

    // Enough removals that the vectors are packed again.
    Sqlite(file_).write(
        [](SqliteConnection& c) { c.execute("DELETE FROM screenshots WHERE rowid BETWEEN 101 AND 700"); });
    expectExact(vectors, db, queries);
    expectExact(shared, db, queries);
    EXPECT_LT(vectors.memoryInUse(), 1500 * dimensions * sizeof(double));
}

TEST_F(StoredVectorsTest, AnEmptyOrForeignQueryFindsNothing) {
    Database db(file_);
    add(db, EmbeddingEngine::encode(std::vector<double>(dimensions, 1.0)));
    StoredVectors vectors;
    EXPECT_TRUE(vectors.nearest(db, {}, 100).empty());
    EXPECT_TRUE(vectors.nearest(db, std::vector<double>(3, 1.0), 100).empty());
    EXPECT_TRUE(vectors.nearest(db, std::vector<double>(dimensions, 0.0), 100).empty());
    EXPECT_EQ(vectors.nearest(db, std::vector<double>(dimensions, 2.0), 100).size(), 1u);
}

// What the search's own connection meets when a damaged store is moved
// aside: another file in the store's place, whose rows and change numbers
// say nothing of the vectors read before.
TEST_F(StoredVectorsTest, AStoreOpenedAnewIsReadWhole) {
    const std::vector<double> query(dimensions, 1.0);
    const Blob vector = EmbeddingEngine::encode(query);
    const std::string successor = home_ / "successor.db";
    // The old store has logged more changes than the new one, and the new
    // one has more rows.
    std::vector<std::string> before, after;
    {
        Database db(file_);
        before = {add(db, vector), add(db, vector)};
        for (int i = 0; i < 5; ++i)
            db.updateEmbedding(before[0],
                               i % 2 ? vector : EmbeddingEngine::encode(std::vector<double>(dimensions, 2.0)));
    }
    {
        Database db(successor);
        after = {add(db, vector), add(db, vector), add(db, vector)};
    }
    Database search(file_);
    StoredVectors vectors;
    auto found = [&] {
        std::vector<std::string> ids;
        for (const auto& [id, similarity] : nearest(vectors, search, query, 10))
            ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(found(), before);

    Paths::keepAside(file_, {"-wal", "-shm"});
    std::filesystem::rename(successor, file_);
    search.reopen();
    EXPECT_EQ(found(), after);
}

}  // namespace
}  // namespace kaviplex
