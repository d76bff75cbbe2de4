// How well the sentence embedding finds a screenshot by meaning alone, and
// what it costs. Each pair is the text a screenshot might show and a query a
// person might type for it that shares no word with it, so full-text search
// cannot find it and only the embedding can. Printed before the timings:
// how often the right text ranks first and among the first five of all
// texts, and the share of related and of unrelated pairs whose cosine
// reaches the search's floor of 0.35.
#include "EmbeddingEngine.h"
#include "EmbeddingModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using kaviplex::EmbeddingEngine;
using kaviplex::EmbeddingModel;

struct Pair {
    const char* query;
    const char* text;
};

const Pair pairs[] = {
    {"plane ticket", "BOARDING PASS Gate B22 Seat 14C Flight LH 432 Departure 10:45 Munich"},
    {"electricity bill", "Stadtwerke Invoice Amount due 84.20 EUR Meter reading kWh Payment by 15 March"},
    {"python crash", "Traceback (most recent call last): File main.py, line 12 KeyError: 'user_id'"},
    {"wifi password", "Network: HomeNet-5G Security WPA2 Key: sunflower2024 Connect automatically"},
    {"doctor visit", "Appointment confirmed Dr. Meier General Practitioner Tuesday 9:30 Clinic Bahnhofstrasse 4"},
    {"pizza order", "Your delivery is on its way Margherita large, Pepperoni medium Total 27.50 Estimated arrival 19:40"},
    {"bank transfer", "Transaction successful IBAN DE89 3704 0044 0532 0130 00 Recipient Anna Schmidt Reference rent"},
    {"weather tomorrow", "Forecast Wed 12° Cloudy Thu 15° Sunny Fri 9° Rain showers humidity 80%"},
    {"job interview", "Hi Sarah, we'd like to invite you for a conversation about the Senior Engineer role next Monday"},
    {"git merge problem", "CONFLICT (content): Automatic merging failed in src/app.cpp; fix conflicts and then commit the result"},
    {"hotel booking", "Reservation 2 nights Check-in 14:00 Double room with breakfast Marriott Berlin confirmation number"},
    {"running workout", "Activity summary 5.2 km 28:14 pace 5:25 /km heart rate 152 bpm calories 410"},
    {"birthday party", "You're invited! Celebrate Tom turning 30 Saturday 8pm cake, drinks and music RSVP"},
    {"disk full", "Storage almost exhausted: 0.8 GB free of 512 GB. Remove files to free space"},
    {"recipe", "Ingredients 200 g flour 2 eggs 300 ml milk pinch of salt Whisk and fry pancakes in butter"},
    {"train delay", "ICE 578 Hamburg Hbf expected 25 min late platform changed to 7 we apologise"},
    {"tax return", "Income statement 2023 deductible expenses refund estimate Finanzamt submission deadline"},
    {"movie tickets", "Cinema Hall 3 Row F Seats 7-8 Dune Part Two 20:15 popcorn combo"},
    {"package tracking", "Shipment dispatched carrier DHL parcel out for delivery expected today between 10:00 and 14:00"},
    {"phone number", "Contact: Maria Lopez mobile +34 612 345 678 email maria@example.com"},
    {"meeting notes", "Agenda 1. quarterly roadmap 2. hiring 3. budget Action items: John to draft proposal by Friday"},
    {"error 404", "Not Found The requested URL was not on this server. Apache Server at example.org Port 80"},
    {"salary", "Payslip December Gross pay 5,200.00 Net pay 3,210.45 Deductions income tax pension insurance"},
    {"car accident insurance", "Claim reference 88213 damage to vehicle after collision adjuster will contact you"},
    {"apartment rental", "Flat for rent 2 bedrooms 65 m2 balcony 1,150 per month available from April"},
    {"exam results", "Grade transcript Mathematics A Physics B+ Chemistry A- semester GPA 3.7"},
    {"covid test", "Antigen rapid result NEGATIVE sample collected 08:12 testing centre certificate"},
    {"car repair", "Workshop estimate brake pads replacement oil change tyres labour 3 hours 420.00"},
    {"stock prices", "NASDAQ AAPL 189.45 +1.2% MSFT 402.10 -0.4% shares portfolio value"},
    {"music playlist", "Now playing Bohemian Rhapsody Queen next: Hotel California Eagles shuffle repeat"},
    {"vacation photos", "Beach sunset Mallorca August album 48 items shared with family"},
    {"login failed", "Incorrect username or password. Too many attempts, your account is locked for 15 minutes"},
    {"coffee shop", "Espresso 2.40 Cappuccino 3.20 Croissant 2.10 Thank you for visiting, barista Lena"},
    {"new laptop", "Order confirmation ThinkPad X1 Carbon 14 inch 32 GB RAM 1 TB SSD shipping in 3 days"},
    {"football score", "Bayern 2 - 1 Dortmund 90+3' goal Kane yellow card Hummels Bundesliga matchday 24"},
    {"dentist", "Reminder: teeth cleaning and check-up on 12 May at 16:00 Dental practice Dr. Weber"},
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void printQuality(const EmbeddingEngine& engine) {
    constexpr double floor = 0.35;
    const std::size_t n = std::size(pairs);
    std::vector<std::vector<double>> queries, texts;
    for (const auto& pair : pairs) {
        std::set<std::u32string> textWords;
        for (auto& w : EmbeddingModel::tokenize(pair.text))
            textWords.insert(w);
        for (auto& w : EmbeddingModel::tokenize(pair.query))
            if (textWords.count(w))
                std::printf("warning: query \"%s\" shares a word with its text\n", pair.query);
        queries.push_back(engine.embed(pair.query).value_or(std::vector<double>{}));
        texts.push_back(engine.embed(pair.text).value_or(std::vector<double>{}));
    }
    int top1 = 0, top5 = 0, relatedAbove = 0, unrelatedAbove = 0, unrelatedCount = 0;
    std::vector<double> related, unrelated;
    for (std::size_t q = 0; q < n; ++q) {
        const double own = EmbeddingEngine::cosineSimilarity(queries[q], texts[q]);
        related.push_back(own);
        relatedAbove += own >= floor;
        int better = 0;
        for (std::size_t t = 0; t < n; ++t) {
            if (t == q)
                continue;
            const double other = EmbeddingEngine::cosineSimilarity(queries[q], texts[t]);
            unrelated.push_back(other);
            better += other > own;
            unrelatedAbove += other >= floor;
            ++unrelatedCount;
        }
        top1 += better == 0;
        top5 += better < 5;
    }
    std::printf("embedding quality on %zu query/text pairs sharing no word:\n", n);
    std::printf("  top-1 %.0f%%  top-5 %.0f%%\n", 100.0 * top1 / n, 100.0 * top5 / n);
    std::printf("  related pairs at or above %.2f: %.0f%% (median cosine %.2f)\n", floor, 100.0 * relatedAbove / n,
                median(related));
    std::printf("  unrelated pairs at or above %.2f: %.1f%% (median cosine %.2f)\n", floor,
                100.0 * unrelatedAbove / unrelatedCount, median(unrelated));
}

void BM_LoadModel(benchmark::State& state) {
    const std::string path = EmbeddingModel::installedPath().value_or("");
    for (auto _ : state) {
        auto model = EmbeddingModel::load(path);
        if (!model) {
            state.SkipWithError("no model file");
            break;
        }
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond);

void BM_EmbedScreenshotText(benchmark::State& state) {
    EmbeddingEngine engine;
    std::string text;
    for (const auto& pair : pairs)
        text += std::string(pair.text) + "\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.embed(text));
}
BENCHMARK(BM_EmbedScreenshotText)->Unit(benchmark::kMicrosecond);

void BM_EmbedWithRepairs(benchmark::State& state) {
    EmbeddingEngine engine;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.embed("T0TAL AMOUNT BOARDlNG PASS Departuer lnvoice"));
}
BENCHMARK(BM_EmbedWithRepairs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    EmbeddingEngine engine;
    const double loadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!engine.isAvailable()) {
        std::printf("no embedding model installed beside the library; build the embedding_model target\n");
        return 1;
    }
    std::printf("model found and mapped in %.2f ms\n", loadMs);
    printQuality(engine);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
