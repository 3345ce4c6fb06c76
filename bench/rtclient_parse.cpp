// The traffic answer of 1,000 aircraft handled as the traffic reader handles every answer (the
// JSON parse, its status and pacing, prepareParse, each item into a live report, the scheduling of
// the batch to the engine), against the bare JSON parse of the same text measured in turns with
// it in the same run (goal: at most 1.5 times the bare parse, the counter x_bare_parse).
#include <chrono>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "rtclient/curl_client.h"
#include "rtclient/engine_link.h"
#include "rtclient/readers.h"

namespace {

std::string lf_answerOf1000() {
    std::ifstream in(std::string(VORN_SOURCE_DIR) +
                     "/tests/fuzz/seeds/fuzz_rtclient_traffic/traffic-location-eddl.json");
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json sample = nlohmann::json::parse(text.str());
    std::vector<nlohmann::json> items;
    for (auto& [key, item] : sample["data"].items()) {
        items.push_back(item);
    }
    nlohmann::json answer = sample;
    answer["data"] = nlohmann::json::object();
    for (int i = 0; i < 1000; ++i) {
        nlohmann::json item = items[static_cast<std::size_t>(i) % items.size()];
        const std::string hex = fmt::format("{:06x}", 0x300000 + i);
        item[0] = hex;
        item[1] = item[1].get<double>() + (i % 37) * 0.001;
        item[2] = item[2].get<double>() - (i % 41) * 0.001;
        answer["data"][hex] = item;
    }
    return answer.dump();
}

const std::string& lf_text() {
    static const std::string text = lf_answerOf1000();
    return text;
}

// The engine's side: counts the reports handed over.
class CountingEngine : public vrn::EngineFeed {
public:
    vrn::EngineTick currentTick() const override { return 1000; }
    void applyReports(std::vector<vrn::LiveAcReport>& reports) override { applied += reports.size(); }
    std::size_t applied = 0;
};

// What the reader does with one answer of status 200.
void lf_handleAnswer(vrn::TrafficClient& traffic, const std::string& text) {
    nlohmann::json answer = nlohmann::json::parse(text);
    if (vrn::gf_answerStatus(answer) != 200)
        return;
    benchmark::DoNotOptimize(vrn::gf_answerInt(answer, "rrl", 2000));
    traffic.prepareParse();
    for (auto& item : answer["data"]) {
        if (item.is_array() && item.size() == 48) {
            traffic.currentItem = std::move(item);
            traffic.processLine();
        }
    }
    traffic.reportCount = static_cast<int64_t>(traffic.liveReports.size());
    vrn::gf_scheduleReports(traffic, 0);
}

double lf_seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void BM_TrafficAnswerHandling(benchmark::State& state) {
    const std::string& text = lf_text();
    CountingEngine engine;
    vrn::gf_setEngineFeed(&engine);
    vrn::TrafficClient traffic;
    traffic.setReferencePosition(vrn::LatLon{51.29, 6.77});
    traffic.setParkElevation(147.0);
    vrn::gf_setParkAirport(vrn::ParkAirportView{"EDDL", 51.289444, 6.766778, 147.0});
    double parseSeconds = 0.0;
    double handleSeconds = 0.0;
    for (auto _ : state) {
        const auto parseStart = std::chrono::steady_clock::now();
        {
            nlohmann::json answer = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(answer);
        }
        const auto handleStart = std::chrono::steady_clock::now();
        lf_handleAnswer(traffic, text);
        const auto end = std::chrono::steady_clock::now();
        parseSeconds += lf_seconds(handleStart - parseStart);
        handleSeconds += lf_seconds(end - handleStart);
        state.SetIterationTime(lf_seconds(end - handleStart));
    }
    vrn::gf_setEngineFeed(nullptr);
    if (engine.applied == 0)
        state.SkipWithError("no report reached the engine");
    state.counters["x_bare_parse"] = handleSeconds / parseSeconds;
    state.counters["reports"] = static_cast<double>(engine.applied) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TrafficAnswerHandling)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
