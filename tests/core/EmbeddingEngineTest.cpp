#include "EmbeddingEngine.h"
#include "EmbeddingModel.h"
#include "SentenceEncoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace kaviplex {
namespace {

using test::TempDir;
using Vector = std::vector<double>;

constexpr std::uint32_t rankCount = 1000;

// The weight a/(a + p(w)) of a word of the given rank, p from Zipf's law over
// rankCount words.
double weight(std::uint32_t rank) {
    double harmonic = 0;
    for (std::uint32_t r = 1; r <= rankCount; ++r)
        harmonic += 1.0 / r;
    return 1e-3 / (1e-3 + 1.0 / (rank * harmonic));
}

// A three-dimensional model whose sentence vectors lose the mean (0.5, 0, 0)
// and their z part, so expected vectors can be worked out by hand.
class TinyModel : public ::testing::Test {
protected:
    static std::shared_ptr<const EmbeddingModel> build(const TempDir& dir) {
        const std::vector<EmbeddingModel::Word> words = {
            {"the", 1, {1, 0, 0}},        {"card", 50, {1, 1, 0}},       {"cart", 80, {0, 1, 1}},
            {"total", 100, {0, 1, 0}},    {"don't", 200, {2, 0, 0}},     {"cat", 300, {1, 0, 1}},
            {"boarding", 500, {0, 2, 1}}, {"caf\u00e9", 900, {0, 0, 3}},
        };
        const std::string path = dir / "tiny.kvm";
        EmbeddingModel::write(path, words, rankCount, {{0.5, 0, 0}, {0, 0, 1}});
        return EmbeddingModel::load(path);
    }

    TempDir dir_;
    std::shared_ptr<const EmbeddingModel> model_ = build(dir_);
    EmbeddingEngine engine_{model_};
};

void expectVector(const std::optional<Vector>& actual, const std::optional<Vector>& expected, const std::string& text) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << text;
    if (!expected)
        return;
    ASSERT_EQ(actual->size(), expected->size()) << text;
    for (std::size_t i = 0; i < expected->size(); ++i)
        EXPECT_NEAR((*actual)[i], (*expected)[i], 1e-12) << text << " [" << i << "]";
}

TEST_F(TinyModel, SentenceVectorIsTheWeightedAverageLessMeanAndPrincipalDirection) {
    ASSERT_NE(model_, nullptr);
    const double total = weight(100), the = weight(1), card = weight(50), boarding = weight(500);
    const std::pair<std::string, std::optional<Vector>> cases[] = {
        {"total", Vector{-0.5, total, 0}},
        {"TOTAL!", Vector{-0.5, total, 0}},
        {"the total", Vector{the / 2 - 0.5, total / 2, 0}},
        {"The, the. TOTAL", Vector{2 * the / 3 - 0.5, total / 3, 0}},
        {"total qwerty zzzz", Vector{-0.5, total, 0}},  // unknown words do not count
        {"cat", Vector{weight(300) - 0.5, 0, 0}},  // the z part is removed
        {"Don\u2019t", Vector{2 * weight(200) - 0.5, 0, 0}},  // typographic apostrophe
        {"cafe\u0301", Vector{-0.5, 0, 0}},  // decomposed accent
        {"T0TAL", Vector{-0.5, total, 0}},  // repaired: 0 for O
        {"BOARDlNG", Vector{-0.5, 2 * boarding, 0}},  // repaired: l for I
        {"boardin", Vector{-0.5, 2 * boarding, 0}},  // repaired: a letter lost
        {"carx", Vector{card - 0.5, card, 0}},  // card and cart are one edit away; card is more frequent
        {"cax", std::nullopt},  // too short to repair
        {"qwerty", std::nullopt},
        {"--- ...", std::nullopt},
        {" ", std::nullopt},
        {"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        expectVector(engine_.embed(text), expected, text);
}

TEST_F(TinyModel, EmbedsOnlyTheFirst500UserPerceivedCharacters) {
    const auto cat = engine_.embed("cat");
    ASSERT_TRUE(cat);
    std::string accents497, accents498;
    for (int i = 0; i < 497; ++i)
        accents497 += "-\u0301";  // one character: a hyphen with a combining accent
    accents498 = accents497 + "-\u0301";
    const std::pair<std::string, bool> cases[] = {
        {std::string(497, ' ') + "cat", true},  // 500 characters: whole
        {std::string(498, ' ') + "cat", false},  // 501: cut to "ca"
        {accents497 + "cat", true},  // 500 characters, 1,494 bytes
        {accents498 + "cat", false},
    };
    for (const auto& [text, wholeWord] : cases) {
        const auto vector = engine_.embed(text);
        if (wholeWord)
            expectVector(vector, cat, "500 characters");
        else
            EXPECT_FALSE(vector) << "501 characters";
    }
}

TEST_F(TinyModel, EngineReportsItsModel) {
    EXPECT_TRUE(engine_.isAvailable());
    EXPECT_EQ(engine_.dimension(), 3);

    const EmbeddingEngine none{nullptr};
    EXPECT_FALSE(none.isAvailable());
    EXPECT_EQ(none.dimension(), 0);
    EXPECT_FALSE(none.embed("total"));
    EXPECT_FALSE(none.embed(""));
}

TEST(EmbeddingBlob, EncodesLittleEndianBinary64) {
    const std::pair<Vector, std::vector<std::uint8_t>> cases[] = {
        {{1.0}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
        {{}, {}},
        {{-2.0, 0.5}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F}},
    };
    for (const auto& [vector, blob] : cases)
        EXPECT_EQ(EmbeddingEngine::encode(vector), blob) << vector.size() << " values";
}

TEST(EmbeddingBlob, DecodesWholeValuesAndIgnoresTheRest) {
    std::vector<std::uint8_t> fifteen = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};
    fifteen.insert(fifteen.end(), 7, 0xFF);
    const std::pair<std::vector<std::uint8_t>, Vector> cases[] = {
        {{}, {}},
        {std::vector<std::uint8_t>(7, 0x3F), {}},
        {std::vector<std::uint8_t>(8, 0x00), {0.0}},
        {fifteen, {1.0}},
    };
    for (const auto& [blob, vector] : cases)
        EXPECT_EQ(EmbeddingEngine::decode(blob), vector) << blob.size() << " bytes";
}

TEST(EmbeddingBlob, RoundTripsEveryValueBitForBit) {
    const Vector values = {0.0,
                           -0.0,
                           1.0 / 3,
                           -1e308,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
    const Vector back = EmbeddingEngine::decode(EmbeddingEngine::encode(values));
    ASSERT_EQ(back.size(), values.size());
    EXPECT_EQ(std::memcmp(back.data(), values.data(), values.size() * sizeof(double)), 0);
}

TEST(EmbeddingCosine, EdgeValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::tuple<Vector, Vector, double> cases[] = {
        {{}, {}, 0},
        {{}, {1}, 0},
        {{1, 2}, {1, 2, 3}, 0},
        {{0, 0}, {1, 1}, 0},
        {{1, 1}, {0, 0}, 0},
        {{3, 4}, {6, 8}, 1},
        {{1, 2}, {2, 4}, 0.9999999999999998},
        {{1, 0}, {-1, 0}, -1},
        {{1, 0}, {0, 1}, 0},
        {{nan, 1}, {1, 1}, 0},
        {{1, 1}, {1, nan}, 0},
    };
    for (const auto& [a, b, expected] : cases)
        EXPECT_EQ(EmbeddingEngine::cosineSimilarity(a, b), expected) << a.size() << " vs " << b.size();
}

// The installed engine: the GloVe vectors and the sentence encoder the build
// converts and installs beside the library, combined.
class InstalledEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EmbeddingModel::installedPath() || !SentenceEncoder::installedPath())
            GTEST_SKIP() << "the embedding models are not built";
        ASSERT_TRUE(engine_.isAvailable());
    }

    const EmbeddingEngine engine_;
};

TEST_F(InstalledEngine, RelatedTextsScoreAboveTheFloorAndUnrelatedOnesBelow) {
    EXPECT_EQ(engine_.dimension(), 613);
    const auto query = engine_.embed("the bill from the plumber");
    const auto related = engine_.embed("Invoice 0231, pipe repair, amount due 180.00");
    const auto unrelated = engine_.embed("Ingredients 200 g flour 2 eggs 300 ml milk whisk and fry pancakes");
    ASSERT_TRUE(query && related && unrelated);
    ASSERT_EQ(query->size(), 613u);
    const double close = EmbeddingEngine::cosineSimilarity(*query, *related);
    const double far = EmbeddingEngine::cosineSimilarity(*query, *unrelated);
    EXPECT_GE(close, 0.35);  // the search's floor for a semantic match
    EXPECT_LT(far, 0.35);
}

// The combination keeps the engine's rules: both parts or no vector, and
// the vector of the first 500 characters.
TEST_F(InstalledEngine, CombinesBothModelsOrGivesNoVector) {
    EXPECT_FALSE(engine_.embed(""));
    EXPECT_FALSE(engine_.embed("zqxjkvw qqxvz"));  // no word the word vectors know
    const auto space = engine_.embed(" ");
    EXPECT_FALSE(space);  // nor does a space hold one

    const std::string word = " invoice";
    const auto cut = engine_.embed("tax " + std::string(496, ' ') + word);
    const auto whole = engine_.embed("tax " + std::string(496, ' '));
    ASSERT_TRUE(cut && whole);
    EXPECT_EQ(*cut, *whole);  // the word past the 500th character is not read

    // Each part has its share of the length, the constant its lift.
    const auto vector = engine_.embed("electricity bill");
    ASSERT_TRUE(vector);
    double words = 0, sentences = 0;
    for (std::size_t i = 0; i < 100; ++i)
        words += (*vector)[i] * (*vector)[i];
    for (std::size_t i = 100; i < 612; ++i)
        sentences += (*vector)[i] * (*vector)[i];
    EXPECT_NEAR(words, EmbeddingEngine::wordShare, 1e-9);
    EXPECT_NEAR(sentences, 1 - EmbeddingEngine::wordShare, 1e-9);
    EXPECT_DOUBLE_EQ((*vector)[612] * (*vector)[612], EmbeddingEngine::floorLift);
}

TEST(EmbeddingEngineModels, AnEngineOfOneModelGivesThatModelsVector) {
    const auto encoder = SentenceEncoder::installed();
    if (!encoder)
        GTEST_SKIP() << "the sentence encoder is not built";
    const EmbeddingEngine sentencesOnly(nullptr, encoder);
    EXPECT_EQ(sentencesOnly.dimension(), 512);
    EXPECT_EQ(sentencesOnly.embed("zqxjkvw"), encoder->embed("zqxjkvw"));
    EXPECT_FALSE(sentencesOnly.embed(""));
}

}  // namespace
}  // namespace kaviplex
