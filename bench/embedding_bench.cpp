// How well the sentence embedding finds a screenshot by meaning alone, and
// what it costs. bench/data/meaning/pairs.tsv holds query/text pairs that
// share no word, so full-text search cannot find them and only the
// embedding can; every query against every other text of its half gives the
// unrelated pairs. Printed before the timings, for the word vectors alone,
// the sentence encoder alone and the engine's combination: how often the
// right text ranks first and among the first five texts of its half, the
// share of related and of unrelated pairs whose cosine reaches the search's
// floor of 0.35, and the cosines' spread. The word share of the combination
// is chosen on the "tune" half (its sweep is printed); the "report" half is
// what the program is judged by and is never tuned on.
#include "EmbeddingEngine.h"
#include "EmbeddingModel.h"
#include "MeaningPairs.h"
#include "SentenceEncoder.h"
#include "Stopwatch.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using kaviplex::EmbeddingEngine;
using kaviplex::EmbeddingModel;
using kaviplex::SentenceEncoder;
using kaviplex::bench::MeaningPair;
using kaviplex::bench::meaningPairs;

constexpr double floor = 0.35;  // the search's floor for a semantic match

// Cosines of every query (rows) with every text (columns).
using Cosines = std::vector<std::vector<double>>;

Cosines cosines(const EmbeddingEngine& engine, const std::vector<MeaningPair>& pairs) {
    std::vector<std::vector<double>> queries, texts;
    for (const auto& pair : pairs) {
        queries.push_back(engine.embed(pair.query).value_or(std::vector<double>{}));
        texts.push_back(engine.embed(pair.text).value_or(std::vector<double>{}));
    }
    Cosines result(pairs.size(), std::vector<double>(pairs.size()));
    for (std::size_t q = 0; q < pairs.size(); ++q)
        for (std::size_t t = 0; t < pairs.size(); ++t)
            result[q][t] = EmbeddingEngine::cosineSimilarity(queries[q], texts[t]);
    return result;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

struct Quality {
    double top1, top5, relatedAbove, unrelatedAbove;
    std::vector<double> related, unrelated;
};

Quality quality(const Cosines& c) {
    const std::size_t n = c.size();
    Quality result{};
    int top1 = 0, top5 = 0, relatedAbove = 0, unrelatedAbove = 0;
    for (std::size_t q = 0; q < n; ++q) {
        const double own = c[q][q];
        result.related.push_back(own);
        relatedAbove += own >= floor;
        int better = 0;
        for (std::size_t t = 0; t < n; ++t) {
            if (t == q)
                continue;
            result.unrelated.push_back(c[q][t]);
            better += c[q][t] >= own;  // a tie ranks the right text below
            unrelatedAbove += c[q][t] >= floor;
        }
        top1 += better == 0;
        top5 += better < 5;
    }
    result.top1 = static_cast<double>(top1) / static_cast<double>(n);
    result.top5 = static_cast<double>(top5) / static_cast<double>(n);
    result.relatedAbove = static_cast<double>(relatedAbove) / static_cast<double>(n);
    result.unrelatedAbove = static_cast<double>(unrelatedAbove) / static_cast<double>(result.unrelated.size());
    return result;
}

void printRow(const char* name, const Quality& q) {
    auto spread = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f/%.2f/%.2f", quantile(v, 0.1), quantile(v, 0.5), quantile(v, 0.9));
        return std::string(text);
    };
    std::printf(
        "  %-24s top-1 %5.1f%%  top-5 %5.1f%%  related>=%.2f %5.1f%%  unrelated>=%.2f %5.2f%%  "
        "related p10/50/90 %s  unrelated %s\n",
        name, 100 * q.top1, 100 * q.top5, floor, 100 * q.relatedAbove, floor, 100 * q.unrelatedAbove,
        spread(q.related).c_str(), spread(q.unrelated).c_str());
}

// The engine's combined cosine from the two models' own (a text the word
// vectors cannot embed has no vector, so cosine 0).
Cosines mix(const Cosines& words, const Cosines& sentences, double share, double lift) {
    Cosines result = words;
    for (std::size_t q = 0; q < words.size(); ++q)
        for (std::size_t t = 0; t < words.size(); ++t)
            result[q][t] =
                words[q][t] == 0 ? 0 : (share * words[q][t] + (1 - share) * sentences[q][t] + lift) / (1 + lift);
    return result;
}

// The sentence encoder's cosines with its centre taken away, as the engine
// combines them.
Cosines centredCosines(const SentenceEncoder& encoder, const std::vector<MeaningPair>& pairs) {
    auto centred = [&](const std::string& text) {
        std::vector<double> vector = encoder.embed(text).value_or(std::vector<double>{});
        for (std::size_t i = 0; i < vector.size(); ++i)
            vector[i] -= encoder.centre()[i];
        return vector;
    };
    Cosines result(pairs.size(), std::vector<double>(pairs.size()));
    std::vector<std::vector<double>> texts;
    for (const auto& pair : pairs)
        texts.push_back(centred(pair.text));
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        const auto query = centred(pairs[q].query);
        for (std::size_t t = 0; t < pairs.size(); ++t)
            result[q][t] = EmbeddingEngine::cosineSimilarity(query, texts[t]);
    }
    return result;
}

void printQuality() {
    const EmbeddingEngine words(EmbeddingModel::installed());
    const EmbeddingEngine sentences(nullptr, SentenceEncoder::installed());
    const EmbeddingEngine combined;

    const auto tune = meaningPairs("tune");
    const Cosines tuneWords = cosines(words, tune);
    const Cosines tuneSentences = centredCosines(*SentenceEncoder::installed(), tune);
    std::printf("word share and floor lift on the tuning half (%zu pairs):\n", tune.size());
    for (const double share : {0.0, 0.1, 0.2, 0.3, 0.5})
        for (const double lift : {0.0, 0.1, 0.2, 0.3}) {
            char name[32];
            std::snprintf(name, sizeof name, "share %.1f lift %.1f", share, lift);
            printRow(name, quality(mix(tuneWords, tuneSentences, share, lift)));
        }

    const auto report = meaningPairs("report");
    std::printf("reporting half (%zu pairs, %zu unrelated), never tuned on:\n", report.size(),
                report.size() * (report.size() - 1));
    printRow("word vectors (GloVe)", quality(cosines(words, report)));
    printRow("sentence encoder (USE)", quality(cosines(sentences, report)));
    char name[48];
    std::snprintf(name, sizeof name, "combined (%.1f, %.1f)", EmbeddingEngine::wordShare, EmbeddingEngine::floorLift);
    printRow(name, quality(cosines(combined, report)));
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

const std::string fewWords = "bill from the plumber";

std::string screenshotText() {
    std::string text;
    for (const auto& pair : meaningPairs("report"))
        text += pair.text + "\n";
    return text.substr(0, 600);  // the engine embeds its first 500 characters
}

void BM_LoadWordModel(benchmark::State& state) {
    const std::string path = EmbeddingModel::installedPath().value_or("");
    for (auto _ : state)
        benchmark::DoNotOptimize(EmbeddingModel::load(path));
}
BENCHMARK(BM_LoadWordModel)->Unit(benchmark::kMillisecond);

void BM_LoadSentenceEncoder(benchmark::State& state) {
    const std::string path = SentenceEncoder::installedPath().value_or("");
    for (auto _ : state)
        benchmark::DoNotOptimize(SentenceEncoder::load(path));
}
BENCHMARK(BM_LoadSentenceEncoder)->Unit(benchmark::kMillisecond);

void embedBench(benchmark::State& state, const EmbeddingEngine& engine, const std::string& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.embed(text));
}

void BM_EmbedFewWords(benchmark::State& state) {
    embedBench(state, EmbeddingEngine(), fewWords);
}
BENCHMARK(BM_EmbedFewWords)->Unit(benchmark::kMicrosecond);

void BM_EmbedFewWordsWordVectorsOnly(benchmark::State& state) {
    embedBench(state, EmbeddingEngine(EmbeddingModel::installed()), fewWords);
}
BENCHMARK(BM_EmbedFewWordsWordVectorsOnly)->Unit(benchmark::kMicrosecond);

void BM_Embed500Characters(benchmark::State& state) {
    embedBench(state, EmbeddingEngine(), screenshotText());
}
BENCHMARK(BM_Embed500Characters)->Unit(benchmark::kMillisecond);

void BM_Embed500CharactersWordVectorsOnly(benchmark::State& state) {
    embedBench(state, EmbeddingEngine(EmbeddingModel::installed()), screenshotText());
}
BENCHMARK(BM_Embed500CharactersWordVectorsOnly)->Unit(benchmark::kMillisecond);

void BM_EmbedWithRepairs(benchmark::State& state) {
    embedBench(state, EmbeddingEngine(), "T0TAL AMOUNT BOARDlNG PASS Departuer lnvoice");
}
BENCHMARK(BM_EmbedWithRepairs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const long before = residentKilobytes();
    const auto start = kaviplex::bench::Stopwatch::now();
    const EmbeddingEngine engine;
    const double loadMs = kaviplex::bench::millisecondsSince(start);
    if (!engine.isAvailable()) {
        std::printf(
            "no embedding models installed beside the library; build the embedding_model and "
            "sentence_encoder_model targets\n");
        return 1;
    }
    const long loaded = residentKilobytes();
    (void)engine.embed(fewWords);
    const long afterQuery = residentKilobytes();
    (void)engine.embed(screenshotText());
    const long afterText = residentKilobytes();
    std::printf(
        "models found and mapped in %.2f ms; resident memory +%ld kB loaded, +%ld kB after a query, "
        "+%ld kB after a 500-character text\n",
        loadMs, loaded - before, afterQuery - before, afterText - before);
    printQuality();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
