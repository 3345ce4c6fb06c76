// The traffic answer of 1,000 aircraft: parsed and turned into live reports, against the bare
// JSON parse of the same text (goal: at most 1.5 times the bare parse).
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "rtclient/curl_client.h"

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

void BM_BareJsonParse(benchmark::State& state) {
    const std::string& text = lf_text();
    for (auto _ : state) {
        nlohmann::json answer = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);

void BM_TrafficAnswerToReports(benchmark::State& state) {
    const std::string& text = lf_text();
    vrn::TrafficClient traffic;
    vrn::LiveParseContext context;
    context.referencePosition = vrn::LatLon{51.29, 6.77};
    context.parkIcao = "EDDL";
    context.parkLat = 51.289444;
    context.parkLon = 6.766778;
    context.parkElevation = 147.0;
    traffic.setParseContext(context);
    for (auto _ : state) {
        nlohmann::json answer = nlohmann::json::parse(text);
        traffic.liveReports.clear();
        for (auto& item : answer["data"]) {
            if (item.is_array() && item.size() == 48) {
                traffic.currentItem = std::move(item);
                traffic.processLine();
            }
        }
        benchmark::DoNotOptimize(traffic.liveReports.data());
    }
    state.counters["reports"] = static_cast<double>(traffic.liveReports.size());
}
BENCHMARK(BM_TrafficAnswerToReports)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
