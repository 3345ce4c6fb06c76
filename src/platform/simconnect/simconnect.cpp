// The SimConnect client over TCP. One connection per handle; several threads may send at once
// (each frame is written whole under the connection's lock), one thread dispatches.
#include "platform/simconnect/simconnect.h"
#include "platform/simconnect/sc_wire.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using vrn::scwire::Fn;

// Applies to each address tried, not to the whole connect: a host name that resolves to two silent
// addresses can take two seconds.
constexpr int kConnectTimeoutMs = 1000;
constexpr int kSendTimeoutMs = 2000;

// What a handle points to: created by SimConnect_Open and deleted by SimConnect_Close. sendMutex
// covers the two send ids and the writing to fd; refuseMutex covers only the refusals. With
// separate locks, the dispatching thread can note a refusal while another thread is stuck in a
// slow send.
struct Connection {
    int fd = -1;
    std::mutex sendMutex;
    DWORD nextSendId = 1;
    DWORD lastSendId = 0;
    std::mutex refuseMutex;
    std::map<Fn, int> refusals;     // calls the simulator refuses next, with their count
    vrn::scwire::FrameBuffer inbox; // the dispatching thread only
    bool peerClosed = false;        // the dispatching thread only
};

// Guards configuredAddress, which is shared by all handles and only read when one is opened.
std::mutex addressMutex;
std::string configuredAddress;

// An unchecked cast: null stays null, and anything else must be a handle from SimConnect_Open that
// has not been closed.
Connection* connectionOf(HANDLE handle) {
    return static_cast<Connection*>(handle);
}

// Uses up one refusal per call. With a count of 2, the next two calls of fn fail and the third
// goes through; the entry is erased at zero, so a stored count is always positive.
bool takeRefusal(Connection& c, Fn fn) {
    std::lock_guard lock(c.refuseMutex);
    auto it = c.refusals.find(fn);
    if (it == c.refusals.end()) {
        return false;
    }
    if (--it->second == 0) {
        c.refusals.erase(it);
    }
    return true;
}

// send may accept only part of the data: if it takes 60 of 100 bytes, the loop goes on with the
// remaining 40. MSG_NOSIGNAL makes a closed peer an error result here instead of a SIGPIPE that
// would end the process. The send timeout also arrives as an error and returns false.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The common path of every call that goes to the simulator. S_OK means only that the frame was
// handed to the socket; what the simulator makes of it can come back later as a record through
// SimConnect_CallDispatch.
HRESULT sendCall(HANDLE handle, Fn fn, const vrn::scwire::Writer& args) {
    Connection* c = connectionOf(handle);
    if (c == nullptr || c->fd < 0) {
        return E_INVALIDARG;
    }
    // Comes before an id is taken, so a refused call leaves no gap in the send ids and nothing on
    // the wire.
    if (takeRefusal(*c, fn)) {
        return E_FAIL;
    }
    // Held from choosing the id to the last byte, so frames do not interleave and ids go out in
    // rising order.
    std::lock_guard lock(c->sendMutex);
    const DWORD sendId = c->nextSendId++;
    const std::vector<std::uint8_t> frame = vrn::scwire::gf_encodeCall(fn, sendId, args);
    if (!writeAll(c->fd, frame.data(), frame.size())) {
        return E_FAIL;
    }
    // Set only after a complete write, so SimConnect_GetLastSentPacketID does not report a call
    // that failed.
    c->lastSendId = sendId;
    return S_OK;
}

bool splitAddress(const std::string& text, std::string& host, std::string& port) {
    host = "127.0.0.1";
    port = std::to_string(vrn::kDefaultSimConnectPort);
    if (text.empty()) {
        return true;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        host = text;
        return true;
    }
    if (colon > 0) {
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port text must be a number from 1 to 65535. "sim:" fails as there are no digits,
    // and "sim:5x" because parsing stops before the end.
    return ec == std::errc() && end == port.data() + port.size() && value > 0 && value < 65536;
}

// Tries the resolved addresses in turn and returns the first connected socket, which the caller
// then owns, or -1.
int connectWithTimeout(const std::string& hostPort) {
    std::string host;
    std::string port;
    if (!splitAddress(hostPort, host, port)) {
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        // Non-blocking for the connect phase only, so that poll can limit the wait instead of the
        // system's much longer connect timeout.
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Writable means the attempt has finished, not that it succeeded; SO_ERROR holds the
            // outcome, for example a refused connection.
            rc = ::poll(&p, 1, kConnectTimeoutMs) == 1 ? 0 : -1;
            int error = 0;
            socklen_t len = sizeof error;
            if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)) {
                rc = -1;
            }
        }
        if (rc != 0) {
            ::close(fd);
            // Back to -1, which is what lets the loop move on to the next address.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    // Back to blocking mode, because writeAll treats a full send buffer as a failure instead of
    // waiting for room.
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Switches off the delay that gathers small writes, as calls are short and should leave at
        // once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Bounds each blocking send, so a peer that stops reading cannot hold sendMutex forever.
        // 2000 ms splits into 2 seconds and 0 microseconds.
        timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return fd;
}

// Reads what has arrived without waiting.
void receiveAvailable(Connection& c) {
    std::uint8_t buffer[16384];
    while (!c.peerClosed) {
        // The socket itself is blocking, so the flag is needed on each read to keep dispatching
        // from stalling.
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            c.inbox.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Nothing more has arrived for now; the connection is still up.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // Reached on an orderly close (n is 0) and on any other error. Bytes already in the inbox
        // are kept and can still be dispatched.
        c.peerClosed = true;
    }
}

} // namespace

namespace vrn {
// Affects later SimConnect_Open calls only; open connections keep their peer. The text is not
// checked here, so a bad port shows up as a failed open.
void gf_setSimConnectAddress(const std::string& hostPort) {
    std::lock_guard lock(addressMutex);
    configuredAddress = hostPort;
}
} // namespace vrn

// Connects and sends the open call, but does not wait for the simulator's answer. The handle is
// null after every failure past the first check. The unnamed parameters are ignored.
HRESULT SimConnect_Open(HANDLE* phSimConnect, const char* szName, HWND, DWORD, HANDLE, DWORD ConfigIndex) {
    if (phSimConnect == nullptr) {
        return E_INVALIDARG;
    }
    *phSimConnect = nullptr;
    std::string address;
    {
        // Copied under the lock and released before connecting, which may take seconds and would
        // otherwise block gf_setSimConnectAddress.
        std::lock_guard lock(addressMutex);
        address = configuredAddress;
    }
    const int fd = connectWithTimeout(address);
    if (fd < 0) {
        return E_FAIL;
    }
    auto* c = new Connection;
    c->fd = fd;
    vrn::scwire::Writer args;
    args.text(szName != nullptr ? szName : "");
    args.u32(ConfigIndex);
    // The first call on the connection, so it gets send id 1. On failure nobody else has seen the
    // handle yet, and it can be deleted right here.
    if (sendCall(c, Fn::open, args) < 0) {
        ::close(fd);
        delete c;
        return E_FAIL;
    }
    *phSimConnect = c;
    return S_OK;
}

// Frees the connection, so no other thread may still be using the handle, nor may this run inside
// the dispatch procedure, whose loop goes on using it.
HRESULT SimConnect_Close(HANDLE hSimConnect) {
    Connection* c = connectionOf(hSimConnect);
    if (c == nullptr) {
        return E_INVALIDARG;
    }
    // The result is ignored: the connection is torn down whether or not the simulator gets the
    // message.
    sendCall(c, Fn::close, vrn::scwire::Writer{});
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
    delete c;
    return S_OK;
}

// Reads the socket once, then hands over every complete record in order of arrival. No lock is
// held during the callback, so it may make further calls on the handle. The record lives only
// until the callback returns; the program must copy what it wants to keep.
HRESULT SimConnect_CallDispatch(HANDLE hSimConnect, DispatchProc pfcnDispatch, void* pContext) {
    Connection* c = connectionOf(hSimConnect);
    if (c == nullptr || pfcnDispatch == nullptr) {
        return E_INVALIDARG;
    }
    receiveAvailable(*c);
    while (auto payload = c->inbox.next()) {
        auto record = vrn::scwire::gf_decodeRecv(*payload);
        if (!record) {
            continue; // a damaged record is dropped; the stream stays in step through its frame
        }
        // Handled here and kept from the program. A refusal therefore takes effect only once
        // dispatching has reached it, and a name that matches no function is ignored.
        if (record->get()->dwID == vrn::scwire::kRecvIdRefuseNextCall) {
            const char* name = reinterpret_cast<const char*>(record->get()) + sizeof(SIMCONNECT_RECV);
            if (auto fn = vrn::scwire::gf_functionByName(name)) {
                std::lock_guard lock(c->refuseMutex);
                // A new entry starts at 0 and becomes 1; repeated refusals of the same function
                // add up.
                ++c->refusals[*fn];
            }
            continue;
        }
        pfcnDispatch(record->get(), record->size(), pContext);
    }
    // Judged after the loop, so records that arrived before the connection ended are still
    // delivered in the call that reports the failure.
    return c->peerClosed || c->inbox.broken() ? E_FAIL : S_OK;
}

HRESULT SimConnect_SubscribeToSystemEvent(HANDLE h, SIMCONNECT_CLIENT_EVENT_ID EventID,
                                          const char* SystemEventName) {
    // As in the calls below, the order of the writes is the wire format, and a null text is sent
    // as an empty one because a string_view cannot be built from null.
    vrn::scwire::Writer a;
    a.u32(EventID);
    a.text(SystemEventName != nullptr ? SystemEventName : "");
    return sendCall(h, Fn::subscribeToSystemEvent, a);
}

HRESULT SimConnect_AddToDataDefinition(HANDLE h, SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                       const char* DatumName, const char* UnitsName,
                                       SIMCONNECT_DATATYPE DatumType, float fEpsilon, DWORD DatumID) {
    vrn::scwire::Writer a;
    a.u32(DefineID);
    a.text(DatumName != nullptr ? DatumName : "");
    a.text(UnitsName != nullptr ? UnitsName : "");
    a.u32(DatumType);
    // The only argument here sent as a float; its bit pattern takes four bytes like the integers
    // around it.
    a.f32(fEpsilon);
    a.u32(DatumID);
    return sendCall(h, Fn::addToDataDefinition, a);
}

HRESULT SimConnect_MapClientEventToSimEvent(HANDLE h, SIMCONNECT_CLIENT_EVENT_ID EventID,
                                            const char* EventName) {
    vrn::scwire::Writer a;
    a.u32(EventID);
    a.text(EventName != nullptr ? EventName : "");
    return sendCall(h, Fn::mapClientEventToSimEvent, a);
}

HRESULT SimConnect_AddClientEventToNotificationGroup(HANDLE h, SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                                     SIMCONNECT_CLIENT_EVENT_ID EventID, BOOL bMaskable) {
    vrn::scwire::Writer a;
    a.u32(GroupID);
    a.u32(EventID);
    // BOOL is signed, so it is converted explicitly; the value is passed on as given, not reduced
    // to 0 or 1.
    a.u32(static_cast<std::uint32_t>(bMaskable));
    return sendCall(h, Fn::addClientEventToNotificationGroup, a);
}

HRESULT SimConnect_SetNotificationGroupPriority(HANDLE h, SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                                DWORD uPriority) {
    vrn::scwire::Writer a;
    a.u32(GroupID);
    a.u32(uPriority);
    return sendCall(h, Fn::setNotificationGroupPriority, a);
}

HRESULT SimConnect_RequestDataOnSimObject(HANDLE h, SIMCONNECT_DATA_REQUEST_ID RequestID,
                                          SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                          SIMCONNECT_OBJECT_ID ObjectID, SIMCONNECT_PERIOD Period,
                                          SIMCONNECT_DATA_REQUEST_FLAG Flags, DWORD origin, DWORD interval,
                                          DWORD limit) {
    vrn::scwire::Writer a;
    // The list's order is the wire order. Eight words make 32 argument bytes.
    for (DWORD v :
         {RequestID, DefineID, ObjectID, static_cast<DWORD>(Period), Flags, origin, interval, limit}) {
        a.u32(v);
    }
    return sendCall(h, Fn::requestDataOnSimObject, a);
}

HRESULT SimConnect_RequestDataOnSimObjectType(HANDLE h, SIMCONNECT_DATA_REQUEST_ID RequestID,
                                              SIMCONNECT_DATA_DEFINITION_ID DefineID, DWORD dwRadiusMeters,
                                              SIMCONNECT_SIMOBJECT_TYPE type) {
    vrn::scwire::Writer a;
    for (DWORD v : {RequestID, DefineID, dwRadiusMeters, static_cast<DWORD>(type)}) {
        a.u32(v);
    }
    return sendCall(h, Fn::requestDataOnSimObjectType, a);
}

HRESULT SimConnect_SetDataOnSimObject(HANDLE h, SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                      SIMCONNECT_OBJECT_ID ObjectID, SIMCONNECT_DATA_SET_FLAG Flags,
                                      DWORD ArrayCount, DWORD cbUnitSize, void* pDataSet) {
    // A null pointer is accepted only with a unit size of 0, which sends an empty block.
    if (pDataSet == nullptr && cbUnitSize > 0) {
        return E_INVALIDARG;
    }
    // An ArrayCount of 0 means one element: a unit of 16 bytes gives 16 for a count of 0 or 1 and
    // 48 for 3. The count itself is sent unchanged.
    const std::size_t size = static_cast<std::size_t>(cbUnitSize) * (ArrayCount == 0 ? 1 : ArrayCount);
    // Half of kMaxFrame is 524288 bytes, which leaves ample room for the header and the five
    // words, so the frame stays under the limit at which FrameBuffer gives up on a stream.
    if (size > vrn::scwire::kMaxFrame / 2) {
        return E_INVALIDARG;
    }
    vrn::scwire::Writer a;
    for (DWORD v : {DefineID, ObjectID, Flags, ArrayCount, cbUnitSize}) {
        a.u32(v);
    }
    a.block(std::span(static_cast<const std::uint8_t*>(pDataSet), size));
    return sendCall(h, Fn::setDataOnSimObject, a);
}

HRESULT SimConnect_TransmitClientEvent(HANDLE h, SIMCONNECT_OBJECT_ID ObjectID,
                                       SIMCONNECT_CLIENT_EVENT_ID EventID, DWORD dwData,
                                       SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                       SIMCONNECT_EVENT_FLAG Flags) {
    vrn::scwire::Writer a;
    for (DWORD v : {ObjectID, EventID, dwData, GroupID, Flags}) {
        a.u32(v);
    }
    return sendCall(h, Fn::transmitClientEvent, a);
}

HRESULT SimConnect_AICreateNonATCAircraft(HANDLE h, const char* szContainerTitle, const char* szTailNumber,
                                          SIMCONNECT_DATA_INITPOSITION InitPos,
                                          SIMCONNECT_DATA_REQUEST_ID RequestID) {
    vrn::scwire::Writer a;
    a.text(szContainerTitle != nullptr ? szContainerTitle : "");
    a.text(szTailNumber != nullptr ? szTailNumber : "");
    // Six doubles of eight bytes each, in this order; the two integers of the position follow
    // separately.
    for (double v : {InitPos.Latitude, InitPos.Longitude, InitPos.Altitude, InitPos.Pitch, InitPos.Bank,
                     InitPos.Heading}) {
        a.f64(v);
    }
    a.u32(InitPos.OnGround);
    a.u32(InitPos.Airspeed);
    a.u32(RequestID);
    return sendCall(h, Fn::aiCreateNonAtcAircraft, a);
}

HRESULT SimConnect_AIRemoveObject(HANDLE h, SIMCONNECT_OBJECT_ID ObjectID,
                                  SIMCONNECT_DATA_REQUEST_ID RequestID) {
    vrn::scwire::Writer a;
    a.u32(ObjectID);
    a.u32(RequestID);
    return sendCall(h, Fn::aiRemoveObject, a);
}

HRESULT SimConnect_AIReleaseControl(HANDLE h, SIMCONNECT_OBJECT_ID ObjectID,
                                    SIMCONNECT_DATA_REQUEST_ID RequestID) {
    vrn::scwire::Writer a;
    a.u32(ObjectID);
    a.u32(RequestID);
    return sendCall(h, Fn::aiReleaseControl, a);
}

HRESULT SimConnect_AISetAircraftFlightPlan(HANDLE h, SIMCONNECT_OBJECT_ID ObjectID,
                                           const char* szFlightPlanPath,
                                           SIMCONNECT_DATA_REQUEST_ID RequestID) {
    vrn::scwire::Writer a;
    a.u32(ObjectID);
    a.text(szFlightPlanPath != nullptr ? szFlightPlanPath : "");
    a.u32(RequestID);
    return sendCall(h, Fn::aiSetAircraftFlightPlan, a);
}

// Answered locally, without a frame, which is why the refusal is checked here and not in sendCall.
// With several sending threads the id may belong to another thread's call.
HRESULT SimConnect_GetLastSentPacketID(HANDLE h, DWORD* pdwSendID) {
    Connection* c = connectionOf(h);
    if (c == nullptr || pdwSendID == nullptr) {
        return E_INVALIDARG;
    }
    if (takeRefusal(*c, Fn::getLastSentPacketId)) {
        return E_FAIL;
    }
    // Waits for a send in progress, so the id read is that of a finished call.
    std::lock_guard lock(c->sendMutex);
    *pdwSendID = c->lastSendId;
    return S_OK;
}
