/*
 * Keeps the simulated world for one client at a time: the user aircraft, the other objects, and
 * the client's subscriptions, data definitions and event names. onConnected and onDisconnected
 * begin and end a client's state. onCall passes each call to handleCall, which decodes it, changes
 * the objects and answers through send, while tick moves the objects and sends the periodic data.
 * These entry points take mutex_; the helpers beneath them rely on that and take no lock. A client
 * must subscribe, define data and map events before the calls that use them. Its actions are
 * recorded in history_ and callLog_, timed by seconds().
 */
#include "world.h"

#include "flight_plan.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

namespace vsim {
namespace {

using vrn::scwire::Fn;
using vrn::scwire::Reader;

constexpr double kFeetPerNm = 6076.11549;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Gives the bytes one value takes in a data block. dataBlock, applyData and the size check in
// handleCall share it, so the layout written and the layout read stay the same.
std::size_t typeSize(DWORD type) {
    switch (type) {
    case SIMCONNECT_DATATYPE_INT32:
    case SIMCONNECT_DATATYPE_FLOAT32:
        return 4;
    case SIMCONNECT_DATATYPE_INT64:
    case SIMCONNECT_DATATYPE_FLOAT64:
    case SIMCONNECT_DATATYPE_STRING8:
        return 8;
    case SIMCONNECT_DATATYPE_STRING32:
        return 32;
    case SIMCONNECT_DATATYPE_STRING64:
        return 64;
    case SIMCONNECT_DATATYPE_STRING128:
        return 128;
    case SIMCONNECT_DATATYPE_STRING256:
        return 256;
    case SIMCONNECT_DATATYPE_STRING260:
        return 260;
    default:
        return 0; // variable length
    }
}

// Moves an object along its heading, which is in radians clockwise from north. One degree of
// latitude is taken as 60 nm, so 30 nm due north adds 0.5 degrees.
void moveAlong(SimObject& o, double distanceNm) {
    o.lat += distanceNm / 60.0 * std::cos(o.heading);
    // Degrees of longitude shrink with the cosine of the latitude: 30 nm due east at 60 degrees
    // north is 0.5 / 0.5 = 1 degree. The floor of 0.01 keeps the divisor from reaching zero at the
    // poles.
    o.lon += distanceNm / 60.0 * std::sin(o.heading) / std::max(0.01, std::cos(o.lat * kPi / 180));
}

// The position in this list is the bit number in lightMask, so inserting or reordering names
// changes the mask that clients receive. handleCall also uses the list to tell light events from
// other controls.
const std::vector<std::string> kLightEvents = {"NAV_LIGHTS_SET",  "BEACON_LIGHTS_SET", "LANDING_LIGHTS_SET",
                                               "TAXI_LIGHTS_SET", "STROBES_SET",       "LOGO_LIGHTS_SET",
                                               "CABIN_LIGHTS_SET"};

// Sets bit i when the light at position i is on. Navigation and taxi lights alone give 1 + 8 = 9.
// A light that was never set has no entry and counts as off.
std::int64_t lightMask(const SimObject& o) {
    std::int64_t mask = 0;
    for (std::size_t i = 0; i < kLightEvents.size(); ++i) {
        auto it = o.lights.find(kLightEvents[i]);
        if (it != o.lights.end() && it->second != 0) {
            mask |= std::int64_t{1} << i;
        }
    }
    return mask;
}

} // namespace

// Great-circle distance by the haversine formula, on a sphere, with degrees in and metres out. One
// degree of latitude comes to about 111,195 m. The squared sines make it work across the 180
// degree meridian without wrapping the longitudes first.
double gf_distanceMeters(double lat1, double lon1, double lat2, double lon2) {
    const double r = 6371000.0;
    const double p1 = lat1 * kPi / 180;
    const double p2 = lat2 * kPi / 180;
    const double dp = p2 - p1;
    const double dl = (lon2 - lon1) * kPi / 180;
    const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2 * r * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// Loads the titles that aircraft may be created with, one a line, then places the user aircraft. A
// file that cannot be opened adds no titles, because the first getline fails.
World::World(Options options) : options_(std::move(options)) {
    if (!options_.titlesFile.empty()) {
        std::ifstream in(options_.titlesFile);
        std::string line;
        while (std::getline(in, line)) {
            // A file with Windows line ends leaves a carriage return on each line. Kept, it would
            // stop the exact title lookup in handleCall from matching.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                installedTitles_.insert(line);
            }
        }
    }
    user_.id = options_.userObjectId;
    user_.title = options_.userTitle;
    user_.tail = "D-VORN";
    user_.lat = options_.userLat;
    user_.lon = options_.userLon;
    user_.heading = options_.userHeadingDeg * kPi / 180;
    // Any state other than "flying" puts the user on the ground. The altitude and speed below
    // follow from the same option: flying is 5000 ft above the field at 250 knots, taxiing is 10
    // knots, and the rest stand still.
    user_.onGround = options_.userState != "flying";
    user_.altFt = user_.onGround ? options_.fieldElevationFt : options_.fieldElevationFt + 5000;
    userSpeedKts_ = options_.userState == "taxiing" ? 10 : options_.userState == "flying" ? 250 : 0;
    // New objects count up from 100 above the user's id, so their ids differ from the one that
    // object() resolves to the user.
    nextObjectId_ = options_.userObjectId + 100;
    if (!options_.userStand.empty()) {
        parkUserOn(options_.userStand);
    }
}

// Makes the new connection the current client and drops what the previous one had registered. The
// ids in these maps were chosen by that client and would mean something else to the next one. The
// objects themselves stay.
void World::onConnected(int fd) {
    std::lock_guard lock(mutex_);
    clientFd_ = fd;
    // An empty name makes clientConnected() false until the new client has sent its open call.
    clientName_.clear();
    subscriptions_.clear();
    definitions_.clear();
    clientEvents_.clear();
    perSecond_.clear();
    // A new client sees only the simulator's own traffic that it is told about afresh.
    for (auto& [id, o] : objects_) {
        o.announced = false;
    }
}

void World::onDisconnected(int fd) {
    std::lock_guard lock(mutex_);
    // As the simulator does, a client's AI objects go with its connection.
    for (auto it = objects_.begin(); it != objects_.end();) {
        // The following position is taken first, because removeObject erases the current element
        // and its iterator is invalid afterwards. Erasing from a std::map leaves the other
        // iterators valid.
        auto next = std::next(it);
        if (it->second.owner == fd) {
            removeObject(it);
        }
        it = next;
    }
    // When a newer connection has already taken over, the end of the older one must not cut it
    // off, so the current client is cleared only if it is the one that left.
    if (clientFd_ == fd) {
        clientFd_ = -1;
        perSecond_.clear();
    }
}

// Takes one object out, records the removal and tells a client that subscribed to "ObjectRemoved".
// Both a lost connection and a remove call come through here, so their effects are the same.
void World::removeObject(std::map<std::uint32_t, SimObject>::iterator it) {
    // Copied before the erase, since the iterator may not be read after it.
    const std::uint32_t id = it->first;
    objects_.erase(it);
    history_.removed(id, seconds());
    auto sub = subscriptions_.find("ObjectRemoved");
    if (sub != subscriptions_.end()) {
        SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE e{};
        e.dwVersion = vrn::scwire::kProtocolVersion;
        e.dwID = SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE;
        e.uGroupID = SIMCONNECT_UNUSED;
        e.uEventID = sub->second;
        e.dwData = id;
        e.eObjType = SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT;
        send(vrn::scwire::gf_encodeRecv(e, sizeof e));
    }
}

// An open socket is not enough: the client counts as connected once its open call has delivered a
// name that is not empty.
bool World::clientConnected() {
    std::lock_guard lock(mutex_);
    return clientFd_ >= 0 && !clientName_.empty();
}

// Writes a whole frame to the current client, or does nothing without one. Callers get no result,
// so they cannot tell whether the frame went out.
void World::send(const std::vector<std::uint8_t>& frame) {
    if (clientFd_ < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < frame.size()) {
        // One call may accept only part of the frame, so the loop goes on from the bytes already
        // taken. MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would by default end the process.
        const ssize_t n = ::send(clientFd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void World::sendEvent(DWORD eventId, DWORD data) {
    SIMCONNECT_RECV_EVENT e{};
    e.dwVersion = vrn::scwire::kProtocolVersion;
    e.dwID = SIMCONNECT_RECV_ID_EVENT;
    e.uGroupID = SIMCONNECT_UNUSED;
    e.uEventID = eventId;
    e.dwData = data;
    send(vrn::scwire::gf_encodeRecv(e, sizeof e));
}

// Looks up the id the client chose for this event name and sends the event under it. Without a
// subscription nothing is sent.
void World::sendSystemEvent(const std::string& name, DWORD data) {
    auto it = subscriptions_.find(name);
    if (it != subscriptions_.end()) {
        sendEvent(it->second, data);
    }
}

// Wraps a block from dataBlock in the SimConnect data message. entry and outOf let the client tell
// when it has the last object of a multi-object answer.
void World::sendData(DWORD recvId, DWORD requestId, DWORD objectId, DWORD defineId,
                     const std::vector<std::uint8_t>& block, DWORD entry, DWORD outOf) {
    // Elements of 64 bits give the memory the alignment the struct needs, which a byte vector
    // would not promise. The size is rounded up to whole elements, with one spare.
    std::vector<std::uint64_t> storage((sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) + block.size() + 7) / 8 + 1,
                                       0);
    auto* d = reinterpret_cast<SIMCONNECT_RECV_SIMOBJECT_DATA*>(storage.data());
    d->dwVersion = vrn::scwire::kProtocolVersion;
    d->dwID = recvId;
    d->dwRequestID = requestId;
    d->dwObjectID = objectId;
    d->dwDefineID = defineId;
    d->dwentrynumber = entry;
    d->dwoutof = outOf;
    d->dwDefineCount = static_cast<DWORD>(definitions_[defineId].size());
    if (!block.empty()) {
        std::memcpy(&d->dwData, block.data(), block.size());
    }
    // dwData is the first four bytes of the payload and already part of the struct, so it is
    // subtracted once. A 24-byte block gives the size of the struct plus 20. Without this the
    // frame would carry four bytes too many.
    const DWORD size =
        static_cast<DWORD>(sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD) + block.size());
    d->dwSize = size;
    send(vrn::scwire::gf_encodeRecv(*d, size));
}

// sendId is the number of the call that failed, so the client can match the two. index is the
// position of the offending argument, counted from 1.
void World::exception(DWORD number, DWORD sendId, DWORD index) {
    SIMCONNECT_RECV_EXCEPTION e{};
    e.dwVersion = vrn::scwire::kProtocolVersion;
    e.dwID = SIMCONNECT_RECV_ID_EXCEPTION;
    e.dwException = number;
    e.dwSendID = sendId;
    e.dwIndex = index;
    send(vrn::scwire::gf_encodeRecv(e, sizeof e));
}

// Accepts both the SimConnect constant for the user and the user's real id. Returns null for an
// unknown id. The pointer leads into the map and holds until that object is erased.
SimObject* World::object(DWORD id) {
    if (id == SIMCONNECT_OBJECT_ID_USER || id == user_.id) {
        return &user_;
    }
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
}

// The ground is flat at the field elevation wherever the object is. An object below it reports 0,
// not a negative height.
double World::heightAboveGround(const SimObject& o) const {
    return std::max(0.0, o.altFt - options_.fieldElevationFt);
}

// A parked aircraft's reference point sits kStaticCgFt above the field. The extra foot lets a
// height slightly above that still count as on the ground.
bool World::touchesGround(double altFt) const {
    return altFt <= options_.fieldElevationFt + kStaticCgFt + 1;
}

// The steady clock does not jump when the system time is set, so the ages that history_ and
// callLog_ prune by stay right.
double World::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// Tells the client about an object once per connection. Without a subscription the object stays
// unannounced, so a later "ObjectAdded" subscription can still report it. The flag also decides
// whether range requests return the object.
void World::announce(SimObject& o) {
    auto it = subscriptions_.find("ObjectAdded");
    if (it == subscriptions_.end() || o.announced) {
        return;
    }
    SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE e{};
    e.dwVersion = vrn::scwire::kProtocolVersion;
    e.dwID = SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE;
    e.uGroupID = SIMCONNECT_UNUSED;
    e.uEventID = it->second;
    e.dwData = o.id;
    e.eObjType = SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT;
    send(vrn::scwire::gf_encodeRecv(e, sizeof e));
    o.announced = true;
}

// Packs the defined variables one after the other, in definition order and without padding. A
// latitude as FLOAT64 followed by an id as STRING32 takes 8 + 32 = 40 bytes. Each variable fills
// either number or text, and its type decides how that is written. An unknown name keeps its place
// as zero or empty text, so the values after it do not shift.
std::vector<std::uint8_t> World::dataBlock(DWORD defineId, const SimObject& o) {
    std::vector<std::uint8_t> block;
    // Read once for the whole block, so the time, day and year in it belong to the same moment.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The user is recognised by address, so callers must pass user_ itself; a copy would be
    // reported with the speed of an ordinary object.
    const bool isUser = &o == &user_;
    for (const Variable& v : definitions_[defineId]) {
        const std::string name = lower(v.name);
        double number = 0;
        std::string text;
        if (name == "plane latitude") {
            number = o.lat;
        } else if (name == "plane longitude") {
            number = o.lon;
        } else if (name == "plane pitch degrees") {
            number = o.pitch;
        } else if (name == "plane bank degrees") {
            number = o.bank;
        } else if (name == "plane heading degrees true") {
            number = o.heading;
        } else if (name == "plane altitude") {
            number = o.altFt;
        } else if (name == "plane alt above ground") {
            number = heightAboveGround(o);
        } else if (name == "ground velocity") {
            number = isUser ? userSpeedKts_ : o.airspeed;
        } else if (name == "vertical speed") {
            number = o.verticalSpeed;
        } else if (name == "airspeed true") {
            number = isUser ? userSpeedKts_ : o.airspeed;
        } else if (name == "zulu time") {
            // Seconds since midnight UTC: 13:30:05 gives 46800 + 1800 + 5 = 48605.
            number = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
        } else if (name == "zulu day of year") {
            // tm_yday counts from 0, while the variable counts 1 January as day 1.
            number = utc.tm_yday + 1;
        } else if (name == "zulu year") {
            number = utc.tm_year + 1900;
        } else if (name == "light states" || name == "light on states") {
            number = static_cast<double>(lightMask(o));
        } else if (name == "ground altitude") {
            number = options_.fieldElevationFt;
        } else if (name == "sim on ground") {
            number = o.onGround ? 1 : 0;
        } else if (name == "atc id") {
            text = o.tail;
        } else if (name == "static cg to ground") {
            number = kStaticCgFt;
        } else if (name == "static pitch") {
            number = 0.035;
        } else if (name == "title") {
            text = o.title;
        } else if (name == "atc model") {
            text = isUser ? options_.userModel : "";
        }
        // Marks where this value begins. The values have no alignment, so they are copied in with
        // memcpy and not stored through a typed pointer.
        const std::size_t at = block.size();
        switch (v.type) {
        case SIMCONNECT_DATATYPE_FLOAT64: {
            block.resize(at + 8);
            std::memcpy(block.data() + at, &number, 8);
            break;
        }
        case SIMCONNECT_DATATYPE_FLOAT32: {
            const float f = static_cast<float>(number);
            block.resize(at + 4);
            std::memcpy(block.data() + at, &f, 4);
            break;
        }
        case SIMCONNECT_DATATYPE_INT64: {
            const auto i = static_cast<std::int64_t>(number);
            block.resize(at + 8);
            std::memcpy(block.data() + at, &i, 8);
            break;
        }
        case SIMCONNECT_DATATYPE_INT32: {
            const auto i = static_cast<std::int32_t>(number);
            block.resize(at + 4);
            std::memcpy(block.data() + at, &i, 4);
            break;
        }
        // A variable-length string takes just its characters and a closing zero, so the client
        // finds its end by that zero.
        case SIMCONNECT_DATATYPE_STRINGV:
            block.insert(block.end(), text.begin(), text.end());
            block.push_back(0);
            break;
        // Fixed-length strings are filled with zeros and cut one byte short, so that a zero always
        // ends them. A 40-character title in a STRING32 keeps 31 characters.
        default: {
            const std::size_t size = typeSize(v.type);
            block.resize(at + size, 0);
            std::memcpy(block.data() + at, text.data(), std::min(text.size(), size > 0 ? size - 1 : 0));
            break;
        }
        }
    }
    return block;
}

// Reads a block in the layout of the definition and writes the values to the object. Returns them
// by name for the history. moved reports whether a latitude was among them, which handleCall takes
// as the sign of a position update.
nlohmann::json World::applyData(DWORD defineId, SimObject& o, const std::vector<std::uint8_t>& block,
                                bool& moved) {
    nlohmann::json values = nlohmann::json::object();
    moved = false;
    std::size_t at = 0;
    for (const Variable& v : definitions_[defineId]) {
        const std::size_t size = typeSize(v.type);
        // A variable-length type has no known size here, so neither it nor anything after it can
        // be located, and reading stops. The second test keeps the copies below inside the block.
        if (size == 0 || at + size > block.size()) {
            break;
        }
        double number = 0;
        if (v.type == SIMCONNECT_DATATYPE_FLOAT64) {
            std::memcpy(&number, block.data() + at, 8);
        } else if (v.type == SIMCONNECT_DATATYPE_INT64) {
            std::int64_t i = 0;
            std::memcpy(&i, block.data() + at, 8);
            number = static_cast<double>(i);
        }
        at += size;
        values[v.name] = number;
        const std::string name = lower(v.name);
        if (name == "plane latitude") {
            moved = true;
            o.lat = number;
        } else if (name == "plane longitude") {
            o.lon = number;
        } else if (name == "plane pitch degrees") {
            o.pitch = number;
        } else if (name == "plane bank degrees") {
            o.bank = number;
        } else if (name == "plane heading degrees true") {
            o.heading = number;
        } else if (name == "plane altitude") {
            o.altFt = number;
            // An altitude update also decides whether the object is on the ground, so the two
            // agree and tick knows whether it should still sink.
            o.onGround = touchesGround(number);
        } else if (name == "vertical speed") {
            o.verticalSpeed = number;
        } else if (name == "airspeed true") {
            o.airspeed = number;
        } else {
            o.controls[v.name] = static_cast<std::uint32_t>(number);
        }
    }
    return values;
}

// A missing object is passed over in silence, because a per-second request can outlive the object
// it was made for.
void World::answerRequest(DWORD requestId, DWORD defineId, DWORD objectId) {
    SimObject* o = object(objectId);
    if (o == nullptr) {
        return;
    }
    // Sends the object's own id and not the requested one, so a client that asked with the user
    // constant learns the user's real id.
    sendData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, requestId, o->id, defineId, dataBlock(defineId, *o), 0, 1);
}

void World::onCall(int fd, const vrn::scwire::Call& call) {
    std::lock_guard lock(mutex_);
    // Calls still arriving from a connection that has been replaced are neither carried out nor
    // logged.
    if (fd != clientFd_) {
        return;
    }
    nlohmann::json logged = {{"fn", vrn::scwire::gf_functionName(call.fn)}, {"sendId", call.sendId}};
    // The entry is stored after the call is handled, because handleCall adds the arguments and,
    // for some calls, an event name or object id.
    handleCall(call, logged);
    callLog_.add(seconds(), std::move(logged));
}

// Carries out one call. The order of the reads in each case is the order of the arguments in the
// message, so they must not be rearranged, not even those inside braces, which C++ evaluates from
// left to right.
void World::handleCall(const vrn::scwire::Call& call, nlohmann::json& logged) {
    Reader r(call.args);
    nlohmann::json& args = logged["args"] = nlohmann::json::array();
    switch (call.fn) {
    case Fn::open: {
        clientName_ = r.text();
        args = {clientName_, r.u32()};
        SIMCONNECT_RECV_OPEN o{};
        o.dwVersion = vrn::scwire::kProtocolVersion;
        o.dwID = SIMCONNECT_RECV_ID_OPEN;
        std::strncpy(o.szApplicationName, options_.name.c_str(), sizeof o.szApplicationName - 1);
        // The configured name decides which version numbers the client is told: 12 when it
        // contains "SunRise", otherwise 11.
        const bool sunrise = options_.name.find("SunRise") != std::string::npos;
        o.dwApplicationVersionMajor = sunrise ? 12 : 11;
        o.dwApplicationVersionMinor = 0;
        o.dwApplicationBuildMajor = sunrise ? 1 : 282174;
        o.dwApplicationBuildMinor = sunrise ? 4 : 999;
        o.dwSimConnectVersionMajor = sunrise ? 12 : 11;
        send(vrn::scwire::gf_encodeRecv(o, sizeof o));
        break;
    }
    case Fn::close:
        break;
    case Fn::subscribeToSystemEvent: {
        const DWORD id = r.u32();
        const std::string name = r.text();
        args = {id, name};
        // Stored before the branches below, since announce() looks the subscription up and would
        // otherwise send nothing.
        subscriptions_[name] = id;
        if (name == "Sim") {
            // The client gets the present state at once, 1 for running and 0 for paused, and need
            // not wait for the next change.
            sendEvent(id, paused_ ? 0 : 1);
        } else if (name == "ObjectAdded") {
            for (auto& [oid, o] : objects_) {
                announce(o);
            }
            // The simulator's own traffic is made on the first subscription that finds no objects
            // at all. Each aircraft stands 0.002 degrees, about 220 m, north of the one before, so
            // their symbols do not coincide.
            if (objects_.empty()) {
                double north = 0.002;
                for (const std::string& tail : options_.foreignTails) {
                    SimObject o;
                    o.id = nextObjectId_++;
                    o.title = "Generated Traffic " + tail;
                    o.tail = tail;
                    o.lat = user_.lat + north;
                    o.lon = user_.lon;
                    o.altFt = options_.fieldElevationFt + kStaticCgFt;
                    o.onGround = true;
                    o.foreign = true;
                    north += 0.002;
                    // The object goes into the map first and the stored copy is announced.
                    // Announcing the local one would leave the stored flag unset, and range
                    // requests would skip the object.
                    announce(objects_[o.id] = o);
                    history_.created(o, seconds());
                }
            }
        }
        break;
    }
    case Fn::addToDataDefinition: {
        Variable v;
        const DWORD def = r.u32();
        v.name = r.text();
        v.units = r.text();
        v.type = r.u32();
        const float epsilon = r.f32();
        const DWORD datum = r.u32();
        args = {def, v.name, v.units, v.type, epsilon, datum};
        // Each call appends one variable, and the order of the calls becomes the order of values
        // in the data blocks.
        definitions_[def].push_back(v);
        break;
    }
    case Fn::mapClientEventToSimEvent: {
        const DWORD id = r.u32();
        const std::string name = r.text();
        args = {id, name};
        clientEvents_[id] = name;
        break;
    }
    // Both notification-group calls are read for the log and change no state.
    case Fn::addClientEventToNotificationGroup: {
        const DWORD group = r.u32();
        const DWORD event = r.u32();
        args = {group, event, r.u32()};
        break;
    }
    case Fn::setNotificationGroupPriority: {
        const DWORD group = r.u32();
        args = {group, r.u32()};
        break;
    }
    case Fn::requestDataOnSimObject: {
        DWORD v[8];
        for (DWORD& x : v) {
            x = r.u32();
        }
        args = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        // The definition is checked before the object, so a request with both wrong gets a single
        // exception, for argument 2.
        if (!definitions_.count(v[1])) {
            exception(SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, call.sendId, 2);
            break;
        }
        if (object(v[2]) == nullptr) {
            exception(SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, call.sendId, 3);
            break;
        }
        // A per-second request gets its first answer from tick, not here. The other periods apart
        // from NEVER are answered once, immediately.
        if (v[3] == SIMCONNECT_PERIOD_SECOND) {
            perSecond_.push_back({v[0], v[1], v[2]});
        } else if (v[3] != SIMCONNECT_PERIOD_NEVER) {
            answerRequest(v[0], v[1], v[2]);
        }
        break;
    }
    case Fn::requestDataOnSimObjectType: {
        const DWORD req = r.u32();
        const DWORD def = r.u32();
        const DWORD radius = r.u32();
        const DWORD type = r.u32();
        args = {req, def, radius, type};
        // The objects are collected before the first answer goes out, because each answer carries
        // the total. The radius is in metres, and the user aircraft is not in objects_, so it is
        // not included.
        std::vector<SimObject*> inRange;
        for (auto& [id, o] : objects_) {
            if (o.announced && gf_distanceMeters(user_.lat, user_.lon, o.lat, o.lon) <= radius) {
                inRange.push_back(&o);
            }
        }
        DWORD entry = 0;
        for (SimObject* o : inRange) {
            ++o->rangeAnswers;
            sendData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, req, o->id, def, dataBlock(def, *o), entry++,
                     static_cast<DWORD>(inRange.size()));
        }
        break;
    }
    case Fn::setDataOnSimObject: {
        const DWORD def = r.u32();
        const DWORD obj = r.u32();
        const DWORD flags = r.u32();
        const DWORD count = r.u32();
        const DWORD unit = r.u32();
        const std::vector<std::uint8_t> block = r.block();
        args = {def, obj, flags, count, unit, block.size()};
        SimObject* o = object(obj);
        // The block must be exactly as long as its definition: six FLOAT64 values need 48 bytes.
        // Checking first means a block of the wrong length changes nothing on the object.
        std::size_t expected = 0;
        for (const Variable& v : definitions_[def]) {
            expected += typeSize(v.type);
        }
        if (o == nullptr) {
            exception(SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, call.sendId, 2);
        } else if (block.size() != expected) {
            exception(SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE, call.sendId, 6);
        } else {
            bool moved = false;
            nlohmann::json values = applyData(def, *o, block, moved);
            // The new values do apply to the user aircraft, but the history is kept for the other
            // objects.
            if (o == &user_) {
                break;
            }
            if (moved) {
                history_.position(*o, seconds());
            } else {
                history_.data(o->id, seconds(), std::move(values));
            }
        }
        break;
    }
    case Fn::transmitClientEvent: {
        const DWORD obj = r.u32();
        const DWORD event = r.u32();
        const DWORD data = r.u32();
        const DWORD group = r.u32();
        const DWORD flags = r.u32();
        args = {obj, event, data, group, flags};
        SimObject* o = object(obj);
        auto it = clientEvents_.find(event);
        if (o == nullptr || it == clientEvents_.end()) {
            exception(SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, call.sendId, o == nullptr ? 1 : 2);
            break;
        }
        const std::string& name = it->second;
        logged["event"] = name;
        if (o != &user_) {
            history_.event(o->id, seconds(), name, data);
        }
        // A match at position 0 means the name starts with "FREEZE_". tick looks these entries up
        // by their full event name.
        if (name.rfind("FREEZE_", 0) == 0) {
            o->freezes[name] = data;
        } else if (std::find(kLightEvents.begin(), kLightEvents.end(), name) != kLightEvents.end()) {
            o->lights[name] = data;
        } else if (name == "ALL_LIGHTS_TOGGLE") {
            // Each light is flipped by itself, so a mixed state stays mixed: navigation on and
            // beacon off becomes navigation off and beacon on. A light never set before counts as
            // off and is switched on.
            for (const std::string& light : kLightEvents) {
                o->lights[light] = o->lights[light] != 0 ? 0 : 1;
            }
        } else {
            o->controls[name] = data;
        }
        break;
    }
    case Fn::aiCreateNonAtcAircraft: {
        SimObject o;
        o.title = r.text();
        o.tail = r.text();
        o.lat = r.f64();
        o.lon = r.f64();
        o.altFt = r.f64();
        // The create call brings its angles in degrees, while objects hold radians; moveAlong
        // passes the heading straight to cos and sin.
        o.pitch = r.f64() * kPi / 180;
        o.bank = r.f64() * kPi / 180;
        o.heading = r.f64() * kPi / 180;
        o.onGround = r.u32() != 0;
        o.airspeed = r.u32();
        const DWORD req = r.u32();
        args = {o.title, o.tail, o.lat, o.lon, o.altFt, o.onGround, o.airspeed, req};
        // Noted before the title check, so a refused creation is remembered as well.
        lastCreateSendId_ = call.sendId;
        if (!installedTitles_.count(o.title)) {
            exception(SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED, call.sendId, 1);
            break;
        }
        // An aircraft created on the ground gets the parked height of the field, whatever altitude
        // the client sent.
        if (o.onGround) {
            o.altFt = options_.fieldElevationFt + kStaticCgFt;
        }
        o.id = nextObjectId_++;
        // The owner ties the object to this connection, so that onDisconnected can remove it.
        o.owner = clientFd_;
        SimObject& placed = objects_[o.id] = o;
        history_.created(placed, seconds());
        SIMCONNECT_RECV_ASSIGNED_OBJECT_ID a{};
        a.dwVersion = vrn::scwire::kProtocolVersion;
        a.dwID = SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID;
        a.dwRequestID = req;
        a.dwObjectID = o.id;
        // The assigned id goes out before the announcement, so the client can already recognise
        // the object as its own when "ObjectAdded" arrives.
        send(vrn::scwire::gf_encodeRecv(a, sizeof a));
        announce(placed);
        logged["objectId"] = o.id;
        break;
    }
    case Fn::aiRemoveObject: {
        const DWORD obj = r.u32();
        args = {obj, r.u32()};
        // Searches objects_ directly and not through object(), so the user aircraft cannot be
        // removed; its id gets the exception.
        auto it = objects_.find(obj);
        if (it == objects_.end()) {
            exception(SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, call.sendId, 1);
            break;
        }
        removeObject(it);
        break;
    }
    case Fn::aiReleaseControl: {
        const DWORD obj = r.u32();
        args = {obj, r.u32()};
        // Release alone does not stop an object. It makes the freeze settings count in tick.
        if (SimObject* o = object(obj); o != nullptr && o != &user_) {
            o->released = true;
        }
        break;
    }
    case Fn::aiSetAircraftFlightPlan: {
        const DWORD obj = r.u32();
        const std::string path = r.text();
        args = {obj, path, r.u32()};
        if (SimObject* o = object(obj); o != nullptr) {
            o->flightPlan = path;
            o->plan = gf_readFlightPlan(path);
            history_.flightPlan(o->id, path, o->plan);
        }
        break;
    }
    case Fn::getLastSentPacketId:
        break;
    }
    // Tested once after the switch, this marks the log entry of a call whose arguments could not
    // be read properly.
    if (!r.ok()) {
        logged["malformed"] = true;
    }
}

// Advances the world by the given time in seconds. The parameter hides the member function of the
// same name, which is why the clock is read as this->seconds() below.
void World::tick(double seconds) {
    std::lock_guard lock(mutex_);
    if (!paused_) {
        if (userSpeedKts_ > 0) {
            // Knots times seconds over 3600 gives nautical miles: 250 knots for 36 seconds is 2.5
            // nm.
            moveAlong(user_, userSpeedKts_ * seconds / 3600);
        }
        for (auto& [id, o] : objects_) {
            // The simulator's AI moves what it still controls; a released and frozen object stays.
            const bool latLonHeld = o.released && o.freezes["FREEZE_LATITUDE_LONGITUDE_SET"] != 0;
            const bool altitudeHeld = o.released && o.freezes["FREEZE_ALTITUDE_SET"] != 0;
            // The simulator's own traffic moves only when it was given a speed.
            const bool moving = !o.foreign || o.airspeed > 0;
            if (!latLonHeld && moving) {
                // A client's object creeps at 2 knots or more even with no airspeed, until it is
                // both released and frozen. A client that forgets either step sees its aircraft
                // drift.
                moveAlong(o, std::max(2.0, o.airspeed) * seconds / 3600);
            }
            if (!altitudeHeld && !o.onGround && moving) {
                // An airborne object sinks 5 ft a second, but not below parked height. Once within
                // a foot of it the object counts as on the ground and the sinking ends. From 5000
                // ft up that takes roughly 1000 seconds.
                o.altFt = std::max(options_.fieldElevationFt + kStaticCgFt, o.altFt - 5 * seconds);
                o.onGround = touchesGround(o.altFt);
            }
        }
        if (options_.frameMs > 0) {
            auto it = subscriptions_.find("Frame");
            if (it != subscriptions_.end()) {
                SIMCONNECT_RECV_EVENT_FRAME f{};
                f.dwVersion = vrn::scwire::kProtocolVersion;
                f.dwID = SIMCONNECT_RECV_ID_EVENT_FRAME;
                f.uGroupID = SIMCONNECT_UNUSED;
                f.uEventID = it->second;
                // The rate follows from the step length, so 0.05 s gives 20 frames a second. The
                // floor of 0.001 avoids dividing by zero and limits the rate to 1000.
                f.fFrameRate = static_cast<float>(1.0 / std::max(seconds, 0.001));
                f.fSimSpeed = 1.0f;
                send(vrn::scwire::gf_encodeRecv(f, sizeof f));
            }
        }
    }
    // Outside the pause check, so per-second answers and pruning go on while the world stands
    // still.
    secondClock_ += seconds;
    if (secondClock_ >= 1.0) {
        // Subtracting keeps the remainder: 1.03 leaves 0.03, and the seconds do not drift. After a
        // single long step the surplus is worked off one second per tick.
        secondClock_ -= 1.0;
        const double now = this->seconds();
        history_.prune(now);
        callLog_.prune(now);
        for (const PeriodicRequest& p : perSecond_) {
            answerRequest(p.requestId, p.defineId, p.objectId);
        }
    }
}

} // namespace vsim
