#include "EmbeddingModel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

namespace kaviplex {
namespace {

using test::TempDir;

TEST(EmbeddingModelFile, RefusesFilesThatAreNotWholeModels) {
    TempDir dir;
    const std::string good = dir / "good.kvm";
    EmbeddingModel::write(good, {{"word", 1, {1, 2}}}, 10, {{0, 0}, {1, 0}});
    ASSERT_NE(EmbeddingModel::load(good), nullptr);

    const std::string bytes = test::readFile(good);
    test::writeFile(dir / "truncated.kvm", bytes.substr(0, bytes.size() - 1));
    test::writeFile(dir / "longer.kvm", bytes + "x");
    test::writeFile(dir / "text.kvm", std::string(200, 'a'));
    test::writeFile(dir / "empty.kvm", "");
    std::filesystem::create_directory(dir / "folder.kvm");
    for (const char* name : {"truncated.kvm", "longer.kvm", "text.kvm", "empty.kvm", "folder.kvm", "missing.kvm"})
        EXPECT_EQ(EmbeddingModel::load(dir / name), nullptr) << name;
}

TEST(EmbeddingModelFile, KeepsWordsRanksAndVectors) {
    TempDir dir;
    const std::string path = dir / "m.kvm";
    // Out of order and listed twice: the file sorts them and keeps the more frequent entry.
    EmbeddingModel::write(path, {{"zebra", 9, {0.1f, -2}}, {"apple", 3, {65504, 1e-5f}}, {"zebra", 4, {7, 7}}}, 10,
                          {{0, 0}, {1, 0}});
    const auto model = EmbeddingModel::load(path);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->size(), 2u);
    EXPECT_FALSE(model->find("zebr"));
    EXPECT_FALSE(model->find("zebras"));
    const auto zebra = model->find("zebra");
    ASSERT_TRUE(zebra);
    EXPECT_EQ(model->rank(*zebra), 4u);
    std::vector<double> sum(2, 0.0);
    model->addVector(*model->find("apple"), 2, sum);
    EXPECT_EQ(sum[0], 2 * 65504.0);  // the largest half-precision value
    EXPECT_NEAR(sum[1], 2e-5, 2e-7);  // a subnormal half: steps of 2^-24
}

TEST(EmbeddingModelFile, ConstantsAreTheMeanAndPrincipalDirectionOfWeightedWords) {
    // Two words of ranks 1 and 2 among 2: p = 2/3 and 1/3. A sentence is an
    // average of draws of s(w)·v(w), so its mean is Σ p·s·v and its only
    // direction of spread runs between the two weighted vectors.
    const double s1 = 1e-3 / (1e-3 + 2.0 / 3), s2 = 1e-3 / (1e-3 + 1.0 / 3);
    const auto constants = EmbeddingModel::computeConstants({{"a", 1, {1, 0}}, {"b", 2, {0, 1}}}, 2);
    ASSERT_EQ(constants.mean.size(), 2u);
    EXPECT_NEAR(constants.mean[0], 2.0 / 3 * s1, 1e-15);
    EXPECT_NEAR(constants.mean[1], 1.0 / 3 * s2, 1e-15);
    const double norm = std::hypot(s1, s2);
    ASSERT_EQ(constants.principalDirection.size(), 2u);
    EXPECT_NEAR(constants.principalDirection[0], -s1 / norm, 1e-9);
    EXPECT_NEAR(constants.principalDirection[1], s2 / norm, 1e-9);
}

TEST(EmbeddingModelFile, VocabularyWordsAreSingleLowerCaseTokens) {
    const std::pair<const char*, bool> cases[] =
        {
            {"the", true},        {"don't", true}, {"caf\u00e9", true},   {"2024", true},
            {"b22", true},        {"The", false},  {"e-mail", false},     {",", false},
            {"two words", false}, {"", false},     {"don\u2019t", false},  // a text reads it as "don't"
        };
    for (auto [word, expected] : cases)
        EXPECT_EQ(EmbeddingModel::isVocabularyWord(word), expected) << word;
}

}  // namespace
}  // namespace kaviplex
