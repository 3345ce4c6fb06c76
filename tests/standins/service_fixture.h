// The data service's behaviour in the test's process: a logged-in session and the answers as the
// client would read them.
#pragma once

#include "service.h"

#include <gtest/gtest.h>

#include <optional>

namespace vrn::test {

class ServiceTest : public ::testing::Test {
protected:
    void start(vds::Options options = {}) {
        options.pacing = false;
        options.sessionExpirySeconds = 1e9; // tests move the scenario clock by hours
        // Held still: the scenario moves only as the test moves it, however slowly the test runs.
        options.steadySeconds = [] { return 0.0; };
        service_.emplace(std::move(options));
        const auto auth = nlohmann::json::parse(service_->handle("auth", {{"license", "key"}}, false).body);
        guid_ = auth["GUID"];
    }
    nlohmann::json ask(std::map<std::string, std::string> form) {
        form["GUID"] = guid_;
        form.emplace("top", "51.6");
        form.emplace("bottom", "51.0");
        form.emplace("left", "6.2");
        form.emplace("right", "7.3");
        form.emplace("querytype", "locationtraffic");
        return nlohmann::json::parse(service_->handle("traffic", form, false).body);
    }
    nlohmann::json live() { return ask({}); }
    nlohmann::json buffered() { return ask({{"buffercount", "5"}, {"buffertime", "6"}}); }
    nlohmann::json parked() { return ask({{"querytype", "parkedtraffic"}}); }
    nlohmann::json control(const std::string& what, const nlohmann::json& body = nlohmann::json::object()) {
        return service_->control(what, body);
    }
    nlohmann::json flight(const std::string& kind) {
        const auto flights = control("flights")["flights"];
        for (const auto& f : flights) {
            if (f["kind"] == kind) {
                return f;
            }
        }
        return nullptr;
    }
    static double offsetOf(const nlohmann::json& flight, const std::string& label) {
        for (const auto& p : flight["points"]) {
            if (p["label"] == label) {
                return p["offset"];
            }
        }
        ADD_FAILURE() << "no point " << label;
        return 0;
    }

    std::optional<vds::Service> service_;
    std::string guid_;
};

} // namespace vrn::test
