// A small SimConnect client for the simulator stand-in's tests: the calls the simulator link makes
// for AI aircraft, without the link itself.
#pragma once

#include "platform/simconnect/simconnect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace vrn::test {

// Calls go out directly, while answers come in only when pump runs the dispatch, which stores them
// in members that the waiting method then reads. All of this happens on the caller's thread, so
// the members need no lock.
class SimClient {
public:
    enum : DWORD { defPosition = 1, defLevers = 2, defGround = 3 };
    enum : DWORD { evGear = 10, evLanding = 11 };

    // Cannot return an error, so a failed connection is recorded as a test failure and leaves the
    // handle null; open() tells the caller.
    explicit SimClient(int port) {
        gf_setSimConnectAddress("127.0.0.1:" + std::to_string(port));
        if (SimConnect_Open(&h_, "vorn-test", nullptr, 0, nullptr, 0) < 0) {
            ADD_FAILURE() << "no connection to the simulator";
            h_ = nullptr;
            return;
        }
        // The order of these names is the layout of the block in setPosition. Changing one without
        // the other would write values into the wrong variables.
        for (const char* name :
             {"Plane Latitude", "Plane Longitude", "Plane Pitch degrees", "Plane Bank degrees",
              "Plane Heading degrees true", "Plane Altitude", "Vertical Speed", "Airspeed True"}) {
            SimConnect_AddToDataDefinition(h_, defPosition, name, "number");
        }
        SimConnect_AddToDataDefinition(h_, defLevers, "SPOILERS HANDLE POSITION", "percent");
        // Yields 16 bytes, a double for the height and then a 64-bit integer for the flag, which
        // dispatch reads at offsets 0 and 8.
        SimConnect_AddToDataDefinition(h_, defGround, "Plane Alt Above Ground", "feet");
        SimConnect_AddToDataDefinition(h_, defGround, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64);
        SimConnect_MapClientEventToSimEvent(h_, evGear, "GEAR_SET");
        SimConnect_MapClientEventToSimEvent(h_, evLanding, "LANDING_LIGHTS_SET");
    }
    ~SimClient() { close(); }
    // A copy would close the same handle a second time.
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    // Can be called early by a test and again by the destructor, since the handle is null after
    // the first time.
    void close() {
        if (h_ != nullptr) {
            SimConnect_Close(h_);
            h_ = nullptr;
        }
    }
    bool open() const { return h_ != nullptr; }

    // Creates an AI aircraft and waits (bounded) for its object id; 0 when refused.
    DWORD create(const std::string& title, const std::string& tail, double lat, double lon, double altFt,
                 bool onGround) {
        SIMCONNECT_DATA_INITPOSITION p{lat, lon, altFt, 0, 0, 90, onGround ? 1u : 0u, 0};
        // Cleared first, as the id of an earlier creation would end the wait at once. A timeout
        // also returns 0, just like a refusal.
        assigned_ = 0;
        SimConnect_AICreateNonATCAircraft(h_, title.c_str(), tail.c_str(), p, ++request_);
        pump([&] { return assigned_ != 0; });
        return assigned_;
    }
    void setPosition(DWORD id, double lat, double lon, double altFt, double speedKts, double headingRad = 0) {
        double block[8] = {lat, lon, 0.0, 0.0, headingRad, altFt, 0.0, speedKts};
        SimConnect_SetDataOnSimObject(h_, defPosition, id, 0, 0, sizeof block, block);
    }
    void setSpoilers(DWORD id, double percent) {
        SimConnect_SetDataOnSimObject(h_, defLevers, id, 0, 0, sizeof percent, &percent);
    }
    void event(DWORD id, DWORD event, DWORD data) {
        SimConnect_TransmitClientEvent(h_, id, event, data, SIMCONNECT_GROUP_PRIORITY_HIGHEST, 0);
    }
    void remove(DWORD id) { SimConnect_AIRemoveObject(h_, id, ++request_); }
    void flightPlan(DWORD id, const std::string& path) {
        SimConnect_AISetAircraftFlightPlan(h_, id, path.c_str(), ++request_);
    }
    // The object's height above ground and on-ground flag, as the simulator answers a request.
    bool ground(DWORD id, double& heightFt, bool& onGround) {
        // Without an answer within the time limit the outputs hold the values of the previous one,
        // so they count only when the method returns true.
        answered_ = false;
        SimConnect_RequestDataOnSimObject(h_, ++request_, defGround, id, SIMCONNECT_PERIOD_ONCE);
        pump([&] { return answered_; });
        heightFt = height_;
        onGround = onGround_;
        return answered_;
    }

private:
    // A static function, because the library takes a plain function pointer; the context brings
    // the object back.
    static void dispatch(SIMCONNECT_RECV* data, DWORD, void* context) {
        auto* self = static_cast<SimClient*>(context);
        if (data->dwID == SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID) {
            self->assigned_ = static_cast<SIMCONNECT_RECV_ASSIGNED_OBJECT_ID*>(data)->dwObjectID;
        } else if (data->dwID == SIMCONNECT_RECV_ID_EXCEPTION) {
            // The reserved id is not zero and therefore ends the wait in create; pump then turns
            // it into the 0 that stands for a refusal.
            self->assigned_ = SIMCONNECT_UNUSED;
        } else if (data->dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA) {
            auto* d = static_cast<SIMCONNECT_RECV_SIMOBJECT_DATA*>(data);
            // dwData is only the first word of the payload, so the values are copied from its
            // address as bytes, which also avoids reading them at an unsuitable alignment.
            const auto* bytes = reinterpret_cast<const unsigned char*>(&d->dwData);
            std::int64_t flag = 0;
            std::memcpy(&self->height_, bytes, 8);
            std::memcpy(&flag, bytes + 8, 8);
            self->onGround_ = flag != 0;
            self->answered_ = true;
        }
    }
    // Polls every 5 ms for at most five seconds and returns silently either way, so callers have
    // to check the awaited member themselves.
    void pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            SimConnect_CallDispatch(h_, &SimClient::dispatch, this);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (assigned_ == SIMCONNECT_UNUSED) {
            assigned_ = 0;
        }
    }

    HANDLE h_ = nullptr;
    // Incremented before each use, so the first request gets 101 and no two requests share an id.
    DWORD request_ = 100;
    DWORD assigned_ = 0;
    bool answered_ = false;
    double height_ = 0;
    bool onGround_ = false;
};

} // namespace vrn::test
