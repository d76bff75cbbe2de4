#include "Database.h"
#include "EmbeddingEngine.h"
#include "EmbeddingModel.h"
#include "Search.h"
#include "Sqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kaviplex {
namespace {

using namespace std::chrono_literals;

constexpr double tolerance = 1e-6;  // the clock moves between a record's insert and its scoring

// A three-dimensional model that knows two words: "alpha" points along the
// first axis, "beta" along the second. The common direction it takes out of
// every sentence is the third axis, so the sentence vector of a text made of
// "alpha" alone points exactly along the first axis.
std::shared_ptr<const EmbeddingModel> smallModel(const std::string& path) {
    EmbeddingModel::write(path, {{"alpha", 1, {1, 0, 0}}, {"beta", 2, {0, 1, 0}}}, 1000, {{0, 0, 0}, {0, 0, 1}});
    return EmbeddingModel::load(path);
}

// A stored vector whose cosine with the query "alpha" is `cosine`.
Blob atCosine(double cosine) {
    return EmbeddingEngine::encode({cosine, std::sqrt(1 - cosine * cosine), 0});
}

// The cosine that the rescaling turns into `similarity`.
double cosineOf(double similarity) {
    return 0.35 + similarity * 0.65;
}

Date daysAgo(double days) {
    return Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(days * 86400));
}

// Created in 1700: the recency boost is almost 0 (below the tolerance).
const Date longAgo = std::chrono::sys_days(std::chrono::year(1700) / 1 / 1);

// Created a day from now: the age counts as 0 and the recency boost is
// exactly 1, whenever the score is taken.
const Date future = Clock::now() + 24h;

struct Record {
    Record(std::string path_, std::string text_, Date createdAt_ = future, std::int64_t openCount_ = 0,
           std::optional<Blob> embedding_ = std::nullopt)
        : path(std::move(path_)),
          text(std::move(text_)),
          createdAt(createdAt_),
          openCount(openCount_),
          embedding(std::move(embedding_)) {}

    std::string path;
    std::string text;
    Date createdAt;
    std::int64_t openCount;
    std::optional<Blob> embedding;
};

class SearchTest : public test::HomeTest {
protected:
    std::shared_ptr<Database> openStore(const std::string& name = "kaviplex.db") {
        return std::make_shared<Database>(home_ / name);
    }

    std::string add(Database& db, const Record& record) {
        const std::string id = "ID-" + std::to_string(++count_);
        db.insert({id, record.path, record.createdAt, record.text, record.openCount, std::nullopt, record.embedding,
                   std::nullopt});
        return id;
    }

    Search withModel(std::shared_ptr<Database> db) {
        if (!model_)
            model_ = smallModel(home_ / "model.kvm");
        return Search(std::move(db), EmbeddingEngine(model_));
    }

    static Search withoutModel(std::shared_ptr<Database> db) {
        return Search(std::move(db), EmbeddingEngine(std::shared_ptr<const EmbeddingModel>()));
    }

    // The score of the one record of a fresh store, found by `query` as a
    // text hit (ranked alone, its normalised text score is 1).
    double onlyScore(const Record& record, const std::string& query) {
        auto db = openStore("store-" + std::to_string(++stores_) + ".db");
        add(*db, record);
        auto results = withoutModel(db).query(query, 20);
        EXPECT_EQ(results.size(), 1u) << query;
        return results.empty() ? -1 : results.front().score;
    }

    static std::vector<std::string> paths(const std::vector<SearchResult>& results) {
        std::vector<std::string> out;
        for (const auto& result : results)
            out.push_back(result.screenshot.path);
        return out;
    }

    std::shared_ptr<const EmbeddingModel> model_;
    int count_ = 0;
    int stores_ = 0;
};

TEST_F(SearchTest, EmptyStoreGivesNothingWithOrWithoutModel) {
    auto db = openStore();
    EXPECT_TRUE(withoutModel(db).query("alpha", 20).empty());
    EXPECT_TRUE(withModel(db).query("alpha", 20).empty());
}

TEST_F(SearchTest, WithoutModelOrTextHitsGivesNothing) {
    auto db = openStore();
    add(*db, {"/s/a.png", "invoice total", future, 0, atCosine(1)});
    EXPECT_TRUE(withoutModel(db).query("alpha", 20).empty());
}

TEST_F(SearchTest, ScoresTheWorkedValues) {
    auto db = openStore();
    // The best text hit, similarity 0.5, created now, never opened, holding the query.
    add(*db, {"/s/hit.png", "alpha report", Clock::now(), 0, atCosine(cosineOf(0.5))});
    // Found through its embedding alone: cosine 0.87, a day old, never opened.
    add(*db, {"/s/near.png", "quarterly figures", daysAgo(1), 0, atCosine(0.87)});

    auto results = withModel(db).query("alpha", 20);
    ASSERT_EQ(paths(results), (std::vector<std::string>{"/s/hit.png", "/s/near.png"}));
    EXPECT_NEAR(results[0].score, 0.07 + 0.725, tolerance);
    EXPECT_NEAR(results[1].score, 0.03 + 0.28, tolerance);
}

TEST_F(SearchTest, BoostsRecencyOpensAndTheExactText) {
    struct Case {
        const char* label;
        Record record;
        const char* query;
        double boosts;  // recency × 0.6 + open count + exact match
    };
    const Case cases[] = {
        {"created in the future", {"/s/a.png", "invoice", future}, "invoice", 0.6 + 0.1},
        {"created a day ago", {"/s/a.png", "invoice", daysAgo(1)}, "invoice", 0.5 * 0.6 + 0.1},
        {"created nine days ago", {"/s/a.png", "invoice", daysAgo(9)}, "invoice", 0.1 * 0.6 + 0.1},
        // Further back than a clock tick count can span, but still a date the store keeps.
        {"created three centuries ago", {"/s/a.png", "invoice", longAgo}, "invoice", 0.1},
        {"opened once", {"/s/a.png", "invoice", future, 1}, "invoice", 0.6 + 0.3 * std::log10(2.0) + 0.1},
        {"opened nine times", {"/s/a.png", "invoice", future, 9}, "invoice", 0.6 + 0.3 + 0.1},
        {"opened forty times", {"/s/a.png", "invoice", future, 40}, "invoice", 0.6 + 0.3 + 0.1},
        {"query in capitals", {"/s/a.png", "the invoice total"}, "INVOICE", 0.6 + 0.1},
        {"two words as typed", {"/s/a.png", "the total due"}, "total due", 0.6 + 0.1},
        {"two words further apart", {"/s/a.png", "total  due"}, "total due", 0.6},
        {"two words the other way", {"/s/a.png", "due total"}, "total due", 0.6},
        {"a prefix match holds no exact text", {"/s/a.png", "invoices"}, "invoicing", 0.6},
        {"an accent counts", {"/s/a.png", "caf\u00e9 menu"}, "cafe", 0.6},
        {"either form of an accent", {"/s/a.png", "CAFE\u0301 menu"}, "caf\u00e9", 0.6 + 0.1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(onlyScore(c.record, c.query), c.boosts * 0.1 + 0.55, tolerance) << c.label;
}

TEST_F(SearchTest, RanksSemanticCandidatesWithoutTextHitsBySimilarityAndBoosts) {
    auto db = openStore();
    add(*db, {"/s/far.png", "quarterly figures", future, 0, atCosine(0.34)});
    add(*db, {"/s/close.png", "team roster", future, 0, atCosine(0.9)});
    add(*db, {"/s/opened.png", "budget sheet", future, 9, atCosine(cosineOf(0.5))});
    add(*db, {"/s/other-model.png", "weekly plan", future, 0, EmbeddingEngine::encode({1, 0})});
    add(*db, {"/s/no-vector.png", "holiday photo", future});

    auto results = withModel(db).query("alpha", 20);
    ASSERT_EQ(paths(results), (std::vector<std::string>{"/s/close.png", "/s/opened.png"}));
    EXPECT_NEAR(results[0].score, 0.06 + (0.9 - 0.35) / 0.65 * 0.35, tolerance);
    EXPECT_NEAR(results[1].score, (0.6 + 0.3) * 0.1 + 0.5 * 0.35, tolerance);
}

TEST_F(SearchTest, EqualScoresKeepTheStoreOrder) {
    auto db = openStore();
    for (const char* name : {"/s/c.png", "/s/a.png", "/s/b.png"})
        add(*db, {name, "quarterly figures", future, 0, atCosine(0.8)});
    EXPECT_EQ(paths(withModel(db).query("alpha", 20)), (std::vector<std::string>{"/s/c.png", "/s/a.png", "/s/b.png"}));
}

TEST_F(SearchTest, KeepsAtMostOneHundredSemanticCandidates) {
    auto db = openStore();
    for (int i = 0; i < 105; ++i)
        add(*db, {"/s/" + std::to_string(i) + ".png", "figures", future, 0, atCosine(0.5 + i / 1000.0)});
    auto results = withModel(db).query("alpha", 200);
    ASSERT_EQ(results.size(), 100u);
    EXPECT_EQ(results.front().screenshot.path, "/s/104.png");
    EXPECT_EQ(results.back().screenshot.path, "/s/5.png");
}

TEST_F(SearchTest, SimilarityOfAVectorOfAnotherLengthIsZeroForATextHit) {
    auto db = openStore();
    add(*db, {"/s/a.png", "alpha", future, 0, EmbeddingEngine::encode({1, 0})});
    auto results = withModel(db).query("alpha", 20);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].score, 0.07 + 0.55, tolerance);
}

TEST_F(SearchTest, EmbedsTheFirstFiveHundredCharactersButMatchesTheWholeQuery) {
    std::string first500;
    while (first500.size() < 498)
        first500 += "alpha ";
    first500 += "zq";
    ASSERT_EQ(first500.size(), 500u);

    auto db = openStore();
    // Holds the first 500 characters but not the word after them, so it is
    // no text hit and earns no exact-match boost; its vector is that of the
    // first 500 characters, which "beta" would turn away from.
    add(*db, {"/s/a.png", first500, future, 0, atCosine(1)});
    auto results = withModel(db).query(first500 + "beta", 20);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].score, 0.06 + 0.35, tolerance);
}

TEST_F(SearchTest, APastedTextIsLookedUpByItsFirstSixteenWordsFoundWhole) {
    std::string pasted;
    for (int i = 0; i < 8; ++i)
        pasted += "alpha beta ";
    pasted += "gamma";
    while (pasted.size() <= 1000)
        pasted += " omega";
    auto db = openStore();
    add(*db, {"/s/prefixes.png", "alphabet betamax", future});  // holds the words only as prefixes
    add(*db, {"/s/first.png", "beta alpha", future});  // holds the first sixteen words alone
    EXPECT_EQ(paths(withoutModel(db).query(pasted, 20)), std::vector<std::string>{"/s/first.png"});
    // Typed, the same words are prefixes.
    EXPECT_EQ(paths(withoutModel(db).query("alpha beta", 20)).size(), 2u);

    // The exact-text boost still takes the whole of it.
    const std::string whole = add(*db, {"/s/whole.png", "the page: " + pasted, future});
    const auto results = withoutModel(db).query(pasted, 20);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front().screenshot.id, whole);
}

// Two results are one screenshot twice when their file names without the
// extension match (whatever the folder) and so do their recognised texts.
TEST_F(SearchTest, KeepsOneResultPerScreenshotByNameAndText) {
    struct Case {
        const char* better;
        const char* worse;
        const char* worseText;
        bool same;
    };
    const Case cases[] = {
        {"/a/shot1.png", "/b/shot1.png", "invoice", true},
        {"/a/shot1.png", "/a/shot1.jpg", "invoice", true},
        {"/a/a.b.png", "/a/a.b.jpg", "invoice", true},
        {"/a/a.b.png", "/a/a.png", "invoice", false},
        {"/a/a.png.png", "/a/a.png", "invoice", true},
        {"/a/shot", "/a/shot.png", "invoice", true},
        {"/a/shot", "/a/shot2", "invoice", false},
        {"/a/sh.o.t.", "/a/shot.png", "invoice", true},  // an empty extension: every dot goes
        {"/a/caf\u00e9.png", "/a/cafe\u0301.png", "invoice", true},
        {"/a/Shot.png", "/a/shot.png", "invoice", false},
        // Another screenshot under a common name.
        {"/a/image.png", "/b/image.png", "invoice paid", false},
        {"/a/image.png", "/a/image.jpg", "INVOICE", false},
    };
    for (const Case& c : cases) {
        auto db = openStore("store-" + std::to_string(++stores_) + ".db");
        add(*db, {c.better, "invoice", future, 1});
        add(*db, {c.worse, c.worseText, future, 0});
        const auto expected = c.same ? std::vector<std::string>{c.better} : std::vector<std::string>{c.better, c.worse};
        EXPECT_EQ(paths(withoutModel(db).query("invoice", 20)), expected) << c.better << " / " << c.worse;
    }
}

// A copy is dropped for the result of its own text, also when another
// screenshot of that name ranks between them.
TEST_F(SearchTest, ACopyGoesWithItsOwnTextAmongOthersOfItsName) {
    auto db = openStore();
    add(*db, {"/a/image.png", "invoice", future, 9});
    add(*db, {"/b/image.png", "invoices", future, 0});
    add(*db, {"/c/image.png", "invoice", longAgo, 0});
    EXPECT_EQ(paths(withoutModel(db).query("invoice", 20)), (std::vector<std::string>{"/a/image.png", "/b/image.png"}));
}

TEST_F(SearchTest, CutsToTheLimitAndAFifthOfTheBest) {
    auto db = openStore();
    // Best: a text hit holding the query, 0.06 + 0.01 + 0.55 = 0.62; a fifth is 0.124.
    add(*db, {"/s/best.png", "alpha", future, 0, EmbeddingEngine::encode({0, 0, 1})});
    const double justAbove = (0.1245 - 0.06) / 0.35, justBelow = (0.1235 - 0.06) / 0.35;
    add(*db, {"/s/above.png", "team roster", future, 0, atCosine(cosineOf(justAbove))});
    add(*db, {"/s/below.png", "budget sheet", future, 0, atCosine(cosineOf(justBelow))});
    Search search = withModel(db);

    EXPECT_EQ(paths(search.query("alpha", 20)), (std::vector<std::string>{"/s/best.png", "/s/above.png"}));
    EXPECT_EQ(paths(search.query("alpha", 1)), (std::vector<std::string>{"/s/best.png"}));
    EXPECT_TRUE(search.query("alpha", 0).empty());
}

TEST_F(SearchTest, SeesEveryChangeOfTheStoreAtTheNextQuery) {
    auto db = openStore();
    Search search = withModel(db);
    EXPECT_TRUE(search.query("alpha", 20).empty());

    const std::string id = add(*db, {"/s/a.png", "team roster", future, 0, atCosine(0.9)});
    auto results = search.query("alpha", 20);
    ASSERT_EQ(results.size(), 1u);
    const double before = results[0].score;

    Screenshot changed = results[0].screenshot;
    changed.embedding = atCosine(cosineOf(0.2));
    db->update(changed);
    results = search.query("alpha", 20);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].score, 0.06 + 0.2 * 0.35, tolerance);
    EXPECT_LT(results[0].score, before);

    // Written by another connection to the same file, as a second process would.
    {
        Database other(home_ / "kaviplex.db");
        other.insert({"ID-other", "/s/b.png", future, "weekly plan", 0, std::nullopt, atCosine(0.95), std::nullopt});
    }
    EXPECT_EQ(paths(search.query("alpha", 20)), (std::vector<std::string>{"/s/b.png", "/s/a.png"}));

    db->deleteById(id);
    EXPECT_EQ(paths(search.query("alpha", 20)), (std::vector<std::string>{"/s/b.png"}));
}

// Reading the vectors alone, a search stumbles on a damaged record only when
// it ranks it, instead of failing for every query that has a vector.
TEST_F(SearchTest, ARecordThatCannotBeReadIsLeftOutOfTheResults) {
    auto db = openStore();
    add(*db, {"/s/a.png", "team roster", future, 0, atCosine(0.9)});
    const std::string damaged = add(*db, {"/s/b.png", "weekly plan", future, 0, atCosine(0.2)});
    Sqlite raw(home_ / "kaviplex.db");
    auto change = [&](const char* sql, SqliteValue value) {
        raw.write([&](SqliteConnection& connection) { connection.execute(sql, {std::move(value), damaged}); });
    };
    change("UPDATE screenshots SET createdAt = ? WHERE id = ?", "yesterday");
    Search search = withModel(db);
    EXPECT_EQ(paths(search.query("alpha", 20)), (std::vector<std::string>{"/s/a.png"}));

    // Ranked first by its embedding, and still left out.
    change("UPDATE screenshots SET embedding = ? WHERE id = ?", atCosine(0.95));
    EXPECT_EQ(paths(search.query("alpha", 20)), (std::vector<std::string>{"/s/a.png"}));
    change("UPDATE screenshots SET embedding = ? WHERE id = ?", "not a vector");
    EXPECT_EQ(paths(search.query("alpha", 20)), (std::vector<std::string>{"/s/a.png"}));
}

TEST_F(SearchTest, CopiesShareTheStoreAndTheModel) {
    auto db = openStore();
    Search search = withModel(db);
    Search copy = search;
    EXPECT_TRUE(copy.query("alpha", 20).empty());
    add(*db, {"/s/a.png", "team roster", future, 0, atCosine(0.9)});
    EXPECT_EQ(search.query("alpha", 20).size(), 1u);
    EXPECT_EQ(copy.query("alpha", 20).size(), 1u);
}

TEST_F(SearchTest, FindsQueriesThatAreNoValidFullTextSyntax) {
    auto db = openStore();
    add(*db, {"/s/node.png", "npm install for node.js projects"});
    add(*db, {"/s/eg.png", "fruit, e.g. apples"});
    add(*db, {"/s/dont.png", "please don't panic"});
    add(*db, {"/s/cpp.png", "modern C++ notes"});
    add(*db, {"/s/time.png", "meeting at 12:30 today"});
    add(*db, {"/s/mail.png", "send an e-mail to user@example.com"});
    add(*db, {"/s/quote.png", "she said hello there"});
    Search search = withoutModel(db);

    const std::pair<const char*, const char*> cases[] = {
        {"node.js", "/s/node.png"},          {"e.g.", "/s/eg.png"},       {"don't", "/s/dont.png"},
        {"C++ notes", "/s/cpp.png"},         {"12:30", "/s/time.png"},    {"e-mail", "/s/mail.png"},
        {"user@example.com", "/s/mail.png"}, {"\"hello", "/s/quote.png"},  // an unclosed quote
    };
    for (auto [query, expected] : cases) {
        std::vector<SearchResult> results;
        EXPECT_NO_THROW(results = search.query(query, 20)) << query;
        EXPECT_EQ(paths(results), (std::vector<std::string>{expected})) << query;
    }
}

TEST_F(SearchTest, QueriesOfBareOperatorsAndSymbolsDoNotFail) {
    auto db = openStore();
    add(*db, {"/s/a.png", "apples and pears"});
    Search search = withoutModel(db);
    for (const char* query : {"*", "-", ":", "(", ")", "\"", "AND", "NOT", "NEAR(", "^", "+", "{", "apples AND"})
        EXPECT_NO_THROW(search.query(query, 20)) << query;
    EXPECT_EQ(search.query("apples AND", 20).size(), 1u);
}

TEST_F(SearchTest, ValidFullTextSyntaxKeepsItsMeaning) {
    auto db = openStore();
    add(*db, {"/s/a.png", "apples and pears"});
    add(*db, {"/s/b.png", "plums only"});
    Search search = withoutModel(db);
    EXPECT_EQ(search.query("apples OR plums", 20).size(), 2u);
    EXPECT_EQ(paths(search.query("ocrText:plums", 20)), (std::vector<std::string>{"/s/b.png"}));
}

TEST_F(SearchTest, OtherStoreErrorsStillFail) {
    auto db = openStore();
    add(*db, {"/s/a.png", "node.js"});
    {
        Sqlite raw(home_ / "kaviplex.db");
        raw.write([](SqliteConnection& connection) { connection.execute("DROP TABLE screenshots_fts"); });
    }
    Search search = withoutModel(db);
    EXPECT_THROW(search.query("node", 20), SqliteError);
    EXPECT_THROW(search.query("node.js", 20), SqliteError);
}

TEST(QuotedFtsQuery, WritesEveryWordAsAString) {
    const std::pair<const char*, const char*> cases[] = {
        {"node.js", R"("node.js"*)"},
        {"C++", R"("C++")"},
        {"e.g. don't", R"(("e.g. don't") OR ("e.g."* "don't"*))"},
        {"said \"hi", R"(("said ""hi") OR ("said"* """hi"))"},
        {"  a \t b\n", R"(("a b") OR ("a" "b"))"},
        {"", ""},
    };
    for (auto [query, expected] : cases)
        EXPECT_EQ(Database::quotedFtsQuery(query), expected) << query;
}

}  // namespace
}  // namespace kaviplex
