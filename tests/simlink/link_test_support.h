// Shared pieces of the link's tests: a scripted simulator peer on loopback that records every
// call it receives, records to dispatch, and the reset of the link's state between tests.
#pragma once

#include "core/config.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/stand.h"
#include "core/window_state.h"
#include "platform/simconnect/sc_wire.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "simlink/sim_queues.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace vrn::test {

// A peer that accepts one client at a time, decodes its calls and sends what the test gives it.
class ScriptedSim {
public:
    ScriptedSim() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, 4);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedSim() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            if (client_ >= 0) {
                ::shutdown(client_, SHUT_RDWR);
            }
        }
        thread_.join();
        ::close(listener_);
    }
    ScriptedSim(const ScriptedSim&) = delete;
    ScriptedSim& operator=(const ScriptedSim&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Waits (at most 5 s) until n calls in all have arrived; returns a copy of them.
    std::vector<scwire::Call> waitForCalls(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= n; });
        return calls_;
    }
    std::vector<scwire::Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t callCount() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // Waits until the client has connected (at most 5 s).
    bool waitForClient() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return client_ >= 0; });
    }
    void send(const std::vector<std::uint8_t>& frame) {
        std::lock_guard lock(mutex_);
        if (client_ >= 0) {
            ::send(client_, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
    }
    void sendRecord(const SIMCONNECT_RECV& record, DWORD size) { send(scwire::gf_encodeRecv(record, size)); }
    void sendOpen(const char* name) {
        SIMCONNECT_RECV_OPEN open{};
        open.dwVersion = scwire::kProtocolVersion;
        open.dwID = SIMCONNECT_RECV_ID_OPEN;
        std::strncpy(open.szApplicationName, name, sizeof open.szApplicationName - 1);
        open.dwApplicationVersionMajor = 11;
        open.dwApplicationBuildMajor = 282174;
        open.dwApplicationBuildMinor = 999;
        sendRecord(open, sizeof open);
    }

private:
    void run() {
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            {
                std::lock_guard lock(mutex_);
                client_ = fd;
            }
            cv_.notify_all();
            scwire::FrameBuffer in;
            std::uint8_t buffer[8192];
            while (true) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                in.append(buffer, static_cast<std::size_t>(n));
                while (auto payload = in.next()) {
                    if (auto call = scwire::gf_decodeCall(*payload)) {
                        std::lock_guard lock(mutex_);
                        calls_.push_back(*call);
                    }
                    cv_.notify_all();
                }
            }
            std::lock_guard lock(mutex_);
            client_ = -1;
            ::close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    int client_ = -1;
    std::vector<scwire::Call> calls_;
    std::thread thread_;
};

// The calls of one function, in order.
inline std::vector<scwire::Call> callsOf(const std::vector<scwire::Call>& calls, scwire::Fn fn) {
    std::vector<scwire::Call> out;
    for (const auto& c : calls) {
        if (c.fn == fn) {
            out.push_back(c);
        }
    }
    return out;
}

// An object-data record (as the layer hands it to the dispatch) with the given data block.
class DataRecord {
public:
    DataRecord(DWORD recvId, DWORD requestId, DWORD objectId, const void* data, std::size_t size)
        : storage_((sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) + size + 7) / 8 + 1, 0) {
        auto* d = get();
        d->dwID = recvId;
        d->dwRequestID = requestId;
        d->dwObjectID = objectId;
        std::memcpy(&d->dwData, data, size);
        size_ = static_cast<DWORD>(sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD) + size);
        d->dwSize = size_;
    }
    SIMCONNECT_RECV_SIMOBJECT_DATA* get() {
        return reinterpret_cast<SIMCONNECT_RECV_SIMOBJECT_DATA*>(storage_.data());
    }
    DWORD size() const { return size_; }
    void dispatch() { gf_simDispatch(get(), size_, nullptr); }

private:
    std::vector<std::uint64_t> storage_;
    DWORD size_ = 0;
};

inline void dispatchEvent(DWORD eventId, DWORD data) {
    SIMCONNECT_RECV_EVENT e{};
    e.dwSize = sizeof e;
    e.dwID = SIMCONNECT_RECV_ID_EVENT;
    e.uEventID = eventId;
    e.dwData = data;
    gf_simDispatch(&e, sizeof e, nullptr);
}

inline void dispatchAddRemove(DWORD eventId, DWORD objectId,
                              SIMCONNECT_SIMOBJECT_TYPE type = SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT) {
    SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE e{};
    e.dwSize = sizeof e;
    e.dwID = SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE;
    e.uEventID = eventId;
    e.dwData = objectId;
    e.eObjType = type;
    gf_simDispatch(&e, sizeof e, nullptr);
}

inline std::vector<SimEvent> drainEvents() {
    std::vector<SimEvent> out;
    gf_drainSimEvents([&](const SimEvent& e) { out.push_back(e); });
    return out;
}

// The log of the test process, in a temporary folder; text() is what was written since mark().
class TestLog {
public:
    static TestLog& instance() {
        static TestLog log;
        return log;
    }
    void mark() { start_ = content().size(); }
    std::string text() { return content().substr(std::min(start_, content().size())); }
    std::size_t count(const std::string& needle) {
        const std::string t = text();
        std::size_t n = 0;
        for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    TestLog() {
        folder_ = std::filesystem::temp_directory_path() / ("vorn-simlink-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        gf_setLogFolder(folder_);
        gf_openLog();
    }
    ~TestLog() {
        gf_closeLog();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string content() {
        {
            std::lock_guard lock(g_logMutex);
            g_logFile.flush();
        }
        std::ifstream in(gf_logPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path folder_;
    std::size_t start_ = 0;
};

// Every test starts from a fresh run: flags, queues, user state, stop protocol, status line.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        TestLog::instance().mark();
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            SimConnect_Close(handle_);
            handle_ = nullptr;
        }
        resetAll();
    }
    static void resetAll() {
        gf_resetSimLinkRunState();
        gf_takeReservedStandRequest();
        gf_resetStopRequest();
        windowClosing = false;
        gf_resetStatusLine();
        gf_setSimulatorChoice(true);
        gf_setNearestStandLookup({});
        gf_publishParkAirportSnapshot({});
        drainEvents();
        auto& w = gf_windowState();
        w.simConnected = false;
        w.simRunningShown = false;
        w.simulatorText = std::string();
        w.aircraftText = std::string();
        w.standText = std::string();
    }
    // Opens a connection to the peer and makes it the link's handle.
    void connect(ScriptedSim& sim) {
        gf_setSimConnectAddress(sim.address());
        ASSERT_EQ(SimConnect_Open(&handle_, "VORN", nullptr, 0, nullptr, 0), S_OK);
        ASSERT_TRUE(sim.waitForClient());
        simHandle = handle_;
        sim.waitForCalls(1); // the open
    }
    TestLog& log() { return TestLog::instance(); }
    std::string infoText() { return gf_statusLineTexts().infoText; }
    std::string errorText() { return gf_statusLineTexts().errorText; }

    HANDLE handle_ = nullptr;
};

} // namespace vrn::test
