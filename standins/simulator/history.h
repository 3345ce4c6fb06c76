// vorn-simulator's record of what happened to every object, removed ones too, so that a test can
// check a whole flight afterwards: its positions, the client events and data writes it received,
// and when it went.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace vsim {

struct SimObject;

class History {
public:
    void created(const SimObject& object, double t);
    // A position write; at most ten samples a second are kept, the latest write always.
    void position(const SimObject& object, double t);
    void event(std::uint32_t id, double t, const std::string& name, std::uint32_t data);
    void data(std::uint32_t id, double t, nlohmann::json values);
    void flightPlan(std::uint32_t id, const std::string& path, const nlohmann::json& plan);
    void removed(std::uint32_t id, double t);
    // Every object's record; samples, events and writes from `since` seconds on; one object only
    // when `id` is given.
    nlohmann::json toJson(double since, std::optional<std::uint32_t> id) const;

private:
    struct Sample {
        double t, lat, lon, altFt, pitch, bank, heading, speed;
        bool onGround;
        double opened; // time the sample began: later writes within 0.1 s replace it
    };
    struct Record {
        std::string title, tail;
        bool foreign = false;
        double created = 0;
        std::optional<double> removed;
        std::deque<Sample> positions;
        nlohmann::json events = nlohmann::json::array();
        nlohmann::json data = nlohmann::json::array();
        std::string flightPlan;
        nlohmann::json plan;
    };
    std::map<std::uint32_t, Record> records_;
};

} // namespace vsim
