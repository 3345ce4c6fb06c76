/*
 * Checks the byte format spoken with the simulator and the client calls built on it. The first
 * tests encode records or calls, pass them through FrameBuffer and decode them again, or damage
 * the bytes and expect a refusal. The client tests run SimConnect_Open and other calls over real
 * loopback sockets, with a thread of the test playing the simulator. Those tests first set the
 * process-wide address with gf_setSimConnectAddress, since SimConnect_Open takes no address
 * itself.
 */
#include "platform/simconnect/sc_wire.h"
#include "platform/simconnect/simconnect.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>

namespace {

using namespace vrn::scwire;

// Sends a record through encoding, framing and decoding. The first piece of 3 bytes is shorter
// than the 4-byte length prefix, so the buffer can't even know the frame's size yet and must yield
// nothing until the rest arrives.
std::optional<RecvRecord> roundTrip(const SIMCONNECT_RECV& record, DWORD size) {
    const auto frame = gf_encodeRecv(record, size);
    FrameBuffer buffer;
    // Split the frame in two to show that a record may arrive in pieces.
    buffer.append(frame.data(), 3);
    EXPECT_FALSE(buffer.next());
    buffer.append(frame.data() + 3, frame.size() - 3);
    auto payload = buffer.next();
    EXPECT_TRUE(payload);
    return gf_decodeRecv(*payload);
}

TEST(SimConnectWire, RecordsSurviveTheRoundTrip) {
    SIMCONNECT_RECV_OPEN open{};
    open.dwVersion = kProtocolVersion;
    open.dwID = SIMCONNECT_RECV_ID_OPEN;
    std::strcpy(open.szApplicationName, "KittyHawk");
    open.dwApplicationVersionMajor = 11;
    open.dwApplicationBuildMinor = 282174;
    auto decodedOpen = roundTrip(open, sizeof open);
    ASSERT_TRUE(decodedOpen);
    const auto* o = static_cast<const SIMCONNECT_RECV_OPEN*>(decodedOpen->get());
    EXPECT_STREQ(o->szApplicationName, "KittyHawk");
    EXPECT_EQ(o->dwApplicationVersionMajor, 11u);
    EXPECT_EQ(o->dwApplicationBuildMinor, 282174u);
    // The test never filled in dwSize, so the right value must come from encoding and decoding.
    EXPECT_EQ(o->dwSize, sizeof(SIMCONNECT_RECV_OPEN));

    SIMCONNECT_RECV_EXCEPTION ex{};
    ex.dwID = SIMCONNECT_RECV_ID_EXCEPTION;
    ex.dwException = SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED;
    ex.dwSendID = 77;
    ex.dwIndex = 2;
    auto decodedEx = roundTrip(ex, sizeof ex);
    ASSERT_TRUE(decodedEx);
    const auto* e = static_cast<const SIMCONNECT_RECV_EXCEPTION*>(decodedEx->get());
    // The plain number is compared, so a changed value of the constant would show up here.
    EXPECT_EQ(e->dwException, 22u);
    EXPECT_EQ(e->dwSendID, 77u);
    EXPECT_EQ(e->dwIndex, 2u);

    SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE add{};
    add.dwID = SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE;
    add.uEventID = 202;
    add.dwData = 4711;
    add.eObjType = SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT;
    auto decodedAdd = roundTrip(add, sizeof add);
    ASSERT_TRUE(decodedAdd);
    const auto* a = static_cast<const SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE*>(decodedAdd->get());
    EXPECT_EQ(a->uEventID, 202u);
    EXPECT_EQ(a->dwData, 4711u);
    EXPECT_EQ(a->eObjType, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
}

TEST(SimConnectWire, ObjectDataCarriesItsBlockAndSize) {
    // The record's data block begins in its last field, dwData, and runs on past the end of the
    // head; more gives it room.
    struct {
        SIMCONNECT_RECV_SIMOBJECT_DATA head;
        double more[2];
    } data{};
    data.head.dwID = SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE;
    data.head.dwRequestID = 101;
    data.head.dwObjectID = 9;
    const double values[3] = {12.5, -3.25, 1e9};
    std::memcpy(&data.head.dwData, values, sizeof values);
    // dwData is itself the start of the block, so its 4 bytes are taken off before the 24 bytes of
    // the three doubles are added.
    const DWORD size = sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD) + sizeof values;
    auto decoded = roundTrip(data.head, size);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), size);
    const auto* d = static_cast<const SIMCONNECT_RECV_SIMOBJECT_DATA*>(decoded->get());
    EXPECT_EQ(d->dwID, SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE);
    EXPECT_EQ(d->dwRequestID, 101u);
    double back[3];
    // Copied out instead of read through a double pointer, since dwData need not be aligned for a
    // double.
    std::memcpy(back, &d->dwData, sizeof back);
    EXPECT_EQ(back[0], 12.5);
    EXPECT_EQ(back[1], -3.25);
    EXPECT_EQ(back[2], 1e9);
}

TEST(SimConnectWire, DamagedRecordsAreRefused) {
    SIMCONNECT_RECV_EVENT ev{};
    ev.dwID = SIMCONNECT_RECV_ID_EVENT;
    auto frame = gf_encodeRecv(ev, sizeof ev);
    // The first 4 bytes are the frame's length prefix, which FrameBuffer would normally strip;
    // gf_decodeRecv expects the record alone.
    std::vector<std::uint8_t> payload(frame.begin() + 4, frame.end());

    auto shortened = payload;
    shortened.pop_back();
    EXPECT_FALSE(gf_decodeRecv(shortened)) << "size field disagrees with the length";

    auto longer = payload;
    longer.insert(longer.end(), {0, 0, 0, 0});
    // The size field is brought up to date so that the extra zeros are the only thing wrong.
    // Writing the lowest byte is enough while the length stays below 256.
    longer[0] = static_cast<std::uint8_t>(longer.size());
    EXPECT_FALSE(gf_decodeRecv(longer)) << "trailing fields that do not belong to the id";

    // An open record whose text length runs past the end.
    SIMCONNECT_RECV_OPEN open{};
    open.dwID = SIMCONNECT_RECV_ID_OPEN;
    auto openFrame = gf_encodeRecv(open, sizeof open);
    std::vector<std::uint8_t> openPayload(openFrame.begin() + 4, openFrame.end());
    // Offset 12 follows the three header words of 4 bytes each and is the low byte of the text's
    // length. The name is empty, so this raises the announced length from 0 to 255.
    openPayload[12] = 0xff;
    EXPECT_FALSE(gf_decodeRecv(openPayload));

    // Unknown ids decode to their header; a frame over the limit breaks the stream.
    SIMCONNECT_RECV unknown{0, 4, 10};
    auto u = gf_encodeRecv(unknown, sizeof unknown);
    auto decoded = gf_decodeRecv(std::span(u).subspan(4));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->get()->dwID, 10u);

    FrameBuffer buffer;
    // As a little-endian prefix this announces 2147483647 bytes. The prefix alone must break the
    // stream, without waiting for a payload.
    const std::uint8_t huge[4] = {0xff, 0xff, 0xff, 0x7f};
    buffer.append(huge, 4);
    EXPECT_FALSE(buffer.next());
    // next also yields nothing while a frame is incomplete, so broken is what tells a dead stream
    // from a slow one.
    EXPECT_TRUE(buffer.broken());
}

TEST(SimConnectWire, LongTextsAreCutAndTerminated) {
    // The record is written field by field, because the struct's fixed name array could not carry
    // a text this long to the encoder.
    Writer w;
    // A placeholder for the size, which is known only once everything has been written.
    w.u32(0);
    w.u32(kProtocolVersion);
    w.u32(SIMCONNECT_RECV_ID_OPEN);
    w.text(std::string(400, 'x'));
    // These eight numbers complete the open record behind its text.
    for (int i = 0; i < 8; ++i) {
        w.u32(1);
    }
    auto payload = w.payload();
    // The payload is longer than 400 bytes, so the size needs its second byte as well; the two
    // upper bytes stay zero from the placeholder.
    payload[0] = static_cast<std::uint8_t>(payload.size() & 0xff);
    payload[1] = static_cast<std::uint8_t>(payload.size() >> 8);
    auto decoded = gf_decodeRecv(payload);
    ASSERT_TRUE(decoded);
    const auto* o = static_cast<const SIMCONNECT_RECV_OPEN*>(decoded->get());
    // strnlen stops at the array's end, so a missing terminator would give the full size. One less
    // means the array is filled and its last byte is zero.
    EXPECT_EQ(strnlen(o->szApplicationName, sizeof o->szApplicationName), sizeof o->szApplicationName - 1);
}

TEST(SimConnectWire, CallsCarryFunctionAndSendId) {
    Writer args;
    args.text("Sim");
    args.u32(201);
    const auto frame = gf_encodeCall(Fn::subscribeToSystemEvent, 5, args);
    FrameBuffer buffer;
    buffer.append(frame.data(), frame.size());
    auto payload = buffer.next();
    ASSERT_TRUE(payload);
    auto call = gf_decodeCall(*payload);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->fn, Fn::subscribeToSystemEvent);
    EXPECT_EQ(call->sendId, 5u);
    Reader r(call->args);
    EXPECT_EQ(r.text(), "Sim");
    EXPECT_EQ(r.u32(), 201u);
    // Nothing may be left over after the two arguments, which are read in the order they were
    // written.
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(gf_functionByName("SimConnect_AICreateNonATCAircraft"), Fn::aiCreateNonAtcAircraft);
    EXPECT_FALSE(gf_functionByName("SimConnect_Nothing"));
}

// Binds fd to a port on loopback that the system picks free; bind's result, with that port in port.
int lf_bindFreeLoopbackPort(int fd, int& port) {
    // The port stays zero, which asks the system to choose a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // bind doesn't report the chosen port, so it is read back from the socket and turned from
    // network to host byte order.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return bound;
}

// A port on loopback that is bound but not listening: connections to it are refused, as while the
// simulator is not running.
struct ClosedPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    // Holding the socket open for the object's lifetime keeps the port reserved, so no other
    // program can start listening there meanwhile.
    ClosedPort() { lf_bindFreeLoopbackPort(fd, port); }
    ~ClosedPort() { ::close(fd); }
};

TEST(SimConnectClient, OpenFailsWhileNobodyListens) {
    ClosedPort closed;
    vrn::gf_setSimConnectAddress("127.0.0.1:" + std::to_string(closed.port));
    // Starts out non-null, so the check below proves that a failed open clears the handle.
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    EXPECT_LT(SimConnect_Open(&handle, "VORN", nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(handle, nullptr);
    vrn::gf_setSimConnectAddress("127.0.0.1:notaport");
    EXPECT_LT(SimConnect_Open(&handle, "VORN", nullptr, 0, nullptr, 0), 0);
    // Calls on no connection fail instead of crashing.
    EXPECT_LT(SimConnect_AIRemoveObject(nullptr, 5, 105), 0);
    DWORD id = 0;
    EXPECT_LT(SimConnect_GetLastSentPacketID(nullptr, &id), 0);
}

// A listening peer that answers with a few records, one of them a refusal of the next removal.
TEST(SimConnectClient, DispatchHandsOverRecordsAndSendIdsCount) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    ASSERT_EQ(lf_bindFreeLoopbackPort(listener, port), 0);
    ::listen(listener, 1);
    // Filled by the peer thread and read here only after join, so it needs no lock.
    std::vector<Call> received;
    std::thread peer([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        FrameBuffer in;
        std::uint8_t buf[4096];
        // Open, then one subscribe.
        while (received.size() < 2) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // A closed or failed connection ends the loop, and the size check at the end of the
            // test then reports the missing calls.
            if (n <= 0) {
                break;
            }
            // One recv may bring part of a frame or several frames, so bytes are collected first
            // and each complete frame is then taken out.
            in.append(buf, static_cast<std::size_t>(n));
            while (auto p = in.next()) {
                received.push_back(*gf_decodeCall(*p));
            }
        }
        SIMCONNECT_RECV_EVENT sim{};
        sim.dwID = SIMCONNECT_RECV_ID_EVENT;
        sim.uEventID = 201;
        sim.dwData = 1;
        // The refusal goes ahead of the event. TCP keeps the order, so once the event has been
        // dispatched the refusal has arrived too, and the removal below can rely on it.
        std::vector<std::uint8_t> out = gf_encodeRefusal("SimConnect_AIRemoveObject");
        auto e = gf_encodeRecv(sim, sizeof sim);
        out.insert(out.end(), e.begin(), e.end());
        ::send(fd, out.data(), out.size(), 0);
        ::shutdown(fd, SHUT_WR);
        // Discards whatever the client still sends and returns once the client closes its end.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    });
    vrn::gf_setSimConnectAddress("127.0.0.1:" + std::to_string(port));
    HANDLE handle = nullptr;
    ASSERT_EQ(SimConnect_Open(&handle, "VORN", nullptr, 0, nullptr, 0), S_OK);
    ASSERT_EQ(SimConnect_SubscribeToSystemEvent(handle, 201, "Sim"), S_OK);
    DWORD sendId = 0;
    ASSERT_EQ(SimConnect_GetLastSentPacketID(handle, &sendId), S_OK);
    // Opening took send id 1 and the subscription took 2.
    EXPECT_EQ(sendId, 2u);

    struct Seen {
        std::vector<DWORD> ids;
    } seen;
    // A dispatch may find nothing yet, so it is repeated with a 1 ms pause, up to 2000 times,
    // until a record arrives.
    for (int i = 0; i < 2000 && seen.ids.empty(); ++i) {
        SimConnect_CallDispatch(
            handle,
            [](SIMCONNECT_RECV* r, DWORD, void* ctx) { static_cast<Seen*>(ctx)->ids.push_back(r->dwID); },
            &seen);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(seen.ids, std::vector<DWORD>{SIMCONNECT_RECV_ID_EVENT}) << "the refusal is the layer's own";
    EXPECT_LT(SimConnect_AIRemoveObject(handle, 9, 105), 0) << "refused once";
    // The close must come before the join, because the peer keeps reading until the connection
    // ends.
    SimConnect_Close(handle);
    peer.join();
    ::close(listener);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].fn, Fn::open);
    EXPECT_EQ(received[0].sendId, 1u);
    EXPECT_EQ(received[1].fn, Fn::subscribeToSystemEvent);
}

} // namespace

namespace {

// Several threads send at once: every frame arrives whole, each with its own send id.
TEST(SimConnectClient, ConcurrentSendersWriteWholeFrames) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    ASSERT_EQ(lf_bindFreeLoopbackPort(listener, port), 0);
    ::listen(listener, 1);
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    std::vector<vrn::scwire::Call> received;
    std::thread peer([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        vrn::scwire::FrameBuffer in;
        std::uint8_t buf[4096];
        // One open plus 4 × 300 calls makes 1201 frames; the peer stops by itself after the last.
        while (received.size() < 1 + kThreads * kCalls) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            in.append(buf, static_cast<std::size_t>(n));
            while (auto p = in.next()) {
                received.push_back(*vrn::scwire::gf_decodeCall(*p));
            }
        }
        ::close(fd);
    });
    vrn::gf_setSimConnectAddress("127.0.0.1:" + std::to_string(port));
    HANDLE handle = nullptr;
    ASSERT_EQ(SimConnect_Open(&handle, "VORN", nullptr, 0, nullptr, 0), S_OK);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads are already running.
        senders.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // The object number names the sending thread and the data its position in that
                // thread's calls, which lets the receiver check each thread's order.
                SimConnect_TransmitClientEvent(handle, 1000 + t, 207, static_cast<DWORD>(i), 301, 0);
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    // The connection is closed only after the peer has read its frames, so closing can't cut off
    // calls still on their way.
    peer.join();
    SimConnect_Close(handle);
    ::close(listener);
    ASSERT_EQ(received.size(), 1u + kThreads * kCalls);
    // Holds the data value expected next from each thread. Calls of different threads may mix
    // freely: 1000/0, 1002/0, 1000/1 passes, while 1000/1 before 1000/0 fails.
    std::vector<int> next(kThreads, 0);
    std::set<std::uint32_t> sendIds;
    // Entry 0 is the open call, which has other arguments.
    for (std::size_t k = 1; k < received.size(); ++k) {
        Reader r(received[k].args);
        const auto object = r.u32();
        ASSERT_EQ(r.u32(), 207u);
        const auto data = r.u32();
        // The range is checked before object - 1000 is used as an index; a torn frame could carry
        // any number.
        ASSERT_GE(object, 1000u);
        ASSERT_LT(object, 1000u + kThreads);
        EXPECT_EQ(data, static_cast<std::uint32_t>(next[object - 1000]++))
            << "each thread's calls in its order";
        sendIds.insert(received[k].sendId);
    }
    // The set drops duplicates, so two calls sharing an id would leave fewer than 1200.
    EXPECT_EQ(sendIds.size(), static_cast<std::size_t>(kThreads * kCalls));
}

} // namespace
