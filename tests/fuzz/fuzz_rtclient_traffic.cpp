// Feeds arbitrary bytes as a traffic answer: every item of `data` (and of buffered snapshots)
// goes through the live report parser, every member through the parked-traffic parser, and
// `data` through the QNH reader of a weather answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/flight_info.h"
#include "rtclient/curl_client.h"
#include "rtclient/rt_environment.h"

namespace {

using namespace vrn;

// Parses the input as JSON and drives the traffic client's parsers directly, with this class
// standing in for the application around them. Its answers are fixed or computed from the
// arguments, so no network, window or clock affects a run. The weather readers go first, then the
// parked parser, then the live parser, all on the same `data` value. The client outlives each run,
// so its results are cleared before they are filled again.
class FuzzEnvironment : public RtEnvironment {
public:
    void setTrafficIndicator(ReaderState) override {}
    void setWeatherIndicator(ReaderState) override {}
    ReaderState weatherIndicator() const override { return readerIdle; }
    void setQnhShown(int32_t) override {}
    void repaintStatusBand() override {}
    void setInfoMessage(const std::string&, bool) override {}
    void clearInfoMessage() override {}
    void threadStoppedWithError(const std::string&, bool) override {}
    bool authenticated() const override { return true; }
    void setAuthenticated(bool) override {}
    std::optional<UserPosition> userPosition() const override { return UserPosition{51.29, 6.77, 100.0}; }
    void pushCallsignBlocked(int32_t) override {}
    std::string userStandName() override { return "EDDL_A01"; }
    LiveParseSettings liveParseSettings() const override {
        LiveParseSettings s;
        s.blockCallsign = "TKJ3VU";
        return s;
    }
    ParkedParseSettings parkedParseSettings() const override { return {}; }
    bool isSpecialTypeCode(const std::string& type) const override { return gf_isSpecialTypeCode(type); }
    // Length decides the outcome, so the input can reach both branches: D-AIZA has six characters
    // and is found, with CLH because it starts with D, while the five of PHBXA give nothing.
    std::optional<RegEntry> lookupReg(const std::string& reg) const override {
        if (reg.size() == 6) {
            return RegEntry{"DLH", "A320", reg[0] == 'D' ? "CLH" : ""};
        }
        return std::nullopt;
    }
    bool isKnownType(const std::string& type) const override { return type.size() == 4; }
    std::optional<AcCategory> aircraftCategory(const std::string& type) const override {
        // The cast to unsigned char keeps the remainder from going negative for bytes above 0x7f;
        // 'A' is 65 and gives category 5, an empty type 0.
        return static_cast<AcCategory>(static_cast<unsigned char>(type.empty() ? 0 : type[0]) % 6);
    }
    void sleepMs(int32_t) override {}
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    int32_t halfHourSlotNow() const override { return 20; }
};

// Moves each matching item out of the container, so a container can be parsed once and whatever
// still needs its items must run earlier.
void parseItems(TrafficClient& traffic, nlohmann::json& container) {
    if (!container.is_object() && !container.is_array()) {
        return;
    }
    for (auto& item : container) {
        // Just arrays of exactly 48 elements reach processLine(); other members, such as the
        // buffered snapshots when they are objects, are passed over here.
        if (item.is_array() && item.size() == 48) {
            traffic.currentItem = std::move(item);
            traffic.processLine();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEnvironment environment;
    static TrafficClient traffic;
    // The client reaches the environment through this pointer, which stays valid between runs
    // because the object is static.
    gf_setRtEnvironment(&environment);
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // filters out.
    nlohmann::json answer = nlohmann::json::parse(data, data + size, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
        return 0;
    }
    auto found = answer.find("data");
    if (found == answer.end()) {
        return 0;
    }
    nlohmann::json& items = *found;
    try {
        // The same answer read as a weather answer: its status and its QNH.
        (void)gf_answerStatus(answer);
        (void)extractQNH(items);
    } catch (const std::exception&) {
        // A type or narrowing error: the reader's catch logs it.
    }
    // The client is static, so stands staged by the previous input would otherwise still be there.
    traffic.parkedStaging().clear();
    if (items.is_object()) {
        for (auto& member : items.items()) {
            // Copied, not moved: the live pass below reads the same members again. The parsers run
            // outside the try block above, so an exception leaving them ends the fuzzer as a
            // crash.
            traffic.currentParkedItem = member.value();
            traffic.processParkedTrafficLine(member.key());
        }
    }
    LiveParseContext context;
    context.referencePosition = LatLon{51.29, 6.77};
    context.parkIcao = "EDDL";
    context.parkLat = 51.289444;
    context.parkLon = 6.766778;
    // The input's size picks the settings without using up any bytes of the JSON: odd sizes have
    // an elevation, multiples of 3 take airborne traffic only, and size 9 does both.
    context.parkElevation = size % 2 ? std::optional<double>(147.0) : std::nullopt;
    context.settings.airborneOnly = size % 3 == 0;
    context.settings.blockCallsign = "TKJ3VU";
    traffic.setParseContext(context);
    traffic.liveReports.clear();
    parseItems(traffic, items);
    if (items.is_object()) {
        // Snapshots are members of the same `data` object, and their reports are added to those
        // already gathered from the top level.
        for (int k = 0; k < 5; ++k) {
            auto snapshot = items.find("buffer_" + std::to_string(k));
            if (snapshot != items.end()) {
                parseItems(traffic, *snapshot);
            }
        }
    }
    for (const LiveAcReport& r : traffic.liveReports) {
        // Whatever the input held, a report that got through the parser must carry an ID above
        // 10000.
        if (r.acId <= 10000) {
            __builtin_trap();
        }
    }
    return 0;
}
