#include "scenario.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace vds {

namespace {

class Replay : public TrafficSource {
public:
    Replay(const ScenarioAirport& airport, const std::string& path, double startEpoch) : airport_(airport) {
        std::ifstream in(path);
        if (!in) {
            throw std::runtime_error("cannot read " + path);
        }
        nlohmann::json answer = nlohmann::json::parse(in);
        double epoch = answer.value("dataepoch", 0.0);
        shift_ = startEpoch - epoch;
        for (auto& [key, item] : answer.at("data").items()) {
            if (item.is_array() && item.size() == 48) {
                items_.emplace_back(key, item);
            }
        }
    }

    std::vector<std::pair<std::string, nlohmann::json>> itemsAt(double t, double) const override {
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (const auto& [key, original] : items_) {
            nlohmann::json item = original;
            double reported = item[10].is_number() ? item[10].get<double>() + shift_ : t;
            double dt = t - reported; // negative: where it was before the capture
            double lat = item[1].is_number() ? item[1].get<double>() : 0.0;
            double lon = item[2].is_number() ? item[2].get<double>() : 0.0;
            double gs = item[5].is_number() ? item[5].get<double>() : 0.0;
            double trk = item[3].is_number() ? item[3].get<double>() : 0.0;
            moveAlong(lat, lon, trk, gs * dt / 3600.0);
            item[1] = std::round(lat * 1e6) / 1e6;
            item[2] = std::round(lon * 1e6) / 1e6;
            if (item[4].is_number() && item[15].is_number() && item[4].get<double>() > 0) {
                double alt = item[4].get<double>() + item[15].get<double>() * dt / 60.0;
                item[4] = static_cast<int64_t>(std::max(0.0, std::min(alt, 45000.0)));
            }
            item[10] = std::round(t * 100.0) / 100.0;
            out.emplace_back(key, std::move(item));
        }
        return out;
    }

    std::vector<ParkedAc> parkedAt(double) const override { return {}; }

private:
    ScenarioAirport airport_;
    double shift_ = 0.0;
    std::vector<std::pair<std::string, nlohmann::json>> items_;
};

} // namespace

std::unique_ptr<TrafficSource> makeReplayScenario(const ScenarioAirport& airport, const std::string& path,
                                                  double startEpoch) {
    return std::make_unique<Replay>(airport, path, startEpoch);
}

} // namespace vds
