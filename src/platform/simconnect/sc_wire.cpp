/*
 * Turns calls and received records into little-endian byte frames and back. A Writer collects
 * fields and frames them behind a length. On the receiving end a FrameBuffer cuts the byte stream
 * into payloads, and a Reader walks one payload field by field. The encode and decode functions
 * for records hold two switches over the same ids, so a field added, dropped or moved in one must
 * change in the other, or the decoder rejects or misreads the record. Damage is reported through
 * empty optionals and sticky flags, not exceptions of this code's own.
 */
#include "platform/simconnect/sc_wire.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace vrn::scwire {
namespace {

// Position is the protocol here: entry i names the Fn with value i + 1, so the order must match
// the enum. Fn::transmitClientEvent is 11 and finds its name at index 10.
constexpr std::array<std::string_view, 16> kFunctionNames = {
    "SimConnect_Open",
    "SimConnect_Close",
    "SimConnect_SubscribeToSystemEvent",
    "SimConnect_AddToDataDefinition",
    "SimConnect_MapClientEventToSimEvent",
    "SimConnect_AddClientEventToNotificationGroup",
    "SimConnect_SetNotificationGroupPriority",
    "SimConnect_RequestDataOnSimObject",
    "SimConnect_RequestDataOnSimObjectType",
    "SimConnect_SetDataOnSimObject",
    "SimConnect_TransmitClientEvent",
    "SimConnect_AICreateNonATCAircraft",
    "SimConnect_AIRemoveObject",
    "SimConnect_AIReleaseControl",
    "SimConnect_AISetAircraftFlightPlan",
    "SimConnect_GetLastSentPacketID",
};

// Shifts pick the bytes, so the result does not depend on the host's byte order: 0x12345678 is
// stored as 78 56 34 12. The caller provides four writable bytes.
void putLe32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Each byte is widened before the shift; otherwise it would be promoted to a signed int, and a top
// byte of 0x80 or more would reach the sign bit.
std::uint32_t getLe32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// Copies a text into a fixed field, cut to leave room for the terminating zero.
void copyText(char* field, std::size_t fieldSize, const std::string& text) {
    // The field size must be at least 1, or the subtraction wraps. With a field of 5 and the text
    // "abcdef", n is 4 and the field ends up as "abcd" and one zero.
    const std::size_t n = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    // Clears the whole rest of the field, not just one byte, so the terminator is there even for
    // an empty text.
    std::memset(field + n, 0, fieldSize - n);
}

// Stops at the field's end when no zero is found, so a completely filled field is still read
// within its bounds. The view points into the field and must not outlive it.
std::string_view fieldText(const char* field, std::size_t fieldSize) {
    return std::string_view(field, strnlen(field, fieldSize));
}

// The part shared by the plain event and the records that extend it; the extra fields follow these
// three. readEventFields must keep the same order.
void writeEventFields(Writer& w, const SIMCONNECT_RECV_EVENT& e) {
    w.u32(e.uGroupID);
    w.u32(e.uEventID);
    w.u32(e.dwData);
}

void readEventFields(Reader& r, SIMCONNECT_RECV_EVENT& e) {
    e.uGroupID = r.u32();
    e.uEventID = r.u32();
    e.dwData = r.u32();
}

// Bytes of an object-data record in front of its data block (which starts at dwData).
constexpr std::size_t kObjectDataHead = sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD);

} // namespace

// Ids start at 1, so 0 is unknown, as is anything above 16. gf_decodeCall relies on the empty
// result to reject a function id it has no name for.
std::string_view gf_functionName(Fn fn) {
    const auto index = static_cast<std::size_t>(fn);
    if (index < 1 || index > kFunctionNames.size()) {
        return {};
    }
    return kFunctionNames[index - 1];
}

// The inverse of gf_functionName: index 0 gives Fn 1. The match is exact, including case.
std::optional<Fn> gf_functionByName(std::string_view name) {
    for (std::size_t i = 0; i < kFunctionNames.size(); ++i) {
        if (kFunctionNames[i] == name) {
            return static_cast<Fn>(i + 1);
        }
    }
    return std::nullopt;
}

// Appends at the current end. The position is taken before the resize, and the pointer after it,
// since growing may move the storage.
void Writer::u32(std::uint32_t value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    putLe32(bytes_.data() + at, value);
}

// Sends the float's bit pattern as an integer, so it gets the same byte order as other fields:
// 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void Writer::f32(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    u32(bits);
}

// The low half goes first, which makes the eight bytes one little-endian 64-bit value. Reader::f64
// reads the halves in the same order.
void Writer::f64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    u32(static_cast<std::uint32_t>(bits));
    u32(static_cast<std::uint32_t>(bits >> 32));
}

// No terminating zero is written; the length alone marks the end. "abc" becomes 03 00 00 00 61 62
// 63, and an empty text is just four zero bytes.
void Writer::text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void Writer::block(std::span<const std::uint8_t> value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

// The length counts the payload without its own four bytes. The Writer is left unchanged, so an
// empty one yields a frame of four zero bytes.
std::vector<std::uint8_t> Writer::frame() const {
    std::vector<std::uint8_t> out(4 + bytes_.size());
    putLe32(out.data(), static_cast<std::uint32_t>(bytes_.size()));
    std::copy(bytes_.begin(), bytes_.end(), out.begin() + 4);
    return out;
}

// The one bounds check for fixed-size reads. pos_ never passes the end, so the subtraction cannot
// wrap. A failure is sticky: later reads fail too, even if they would fit, which lets callers read
// a run of fields and test ok() once at the end.
bool Reader::take(void* out, std::size_t size) {
    if (!ok_ || bytes_.size() - pos_ < size) {
        ok_ = false;
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, bytes_.data() + pos_, size);
    pos_ += size;
    return true;
}

std::uint32_t Reader::u32() {
    std::uint8_t raw[4];
    if (!take(raw, 4)) {
        return 0;
    }
    return getLe32(raw);
}

float Reader::f32() {
    const std::uint32_t bits = u32();
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Two separate statements fix the order of the reads; inside a single expression the compiler
// could evaluate the halves either way round.
double Reader::f64() {
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    const std::uint64_t bits = low | high << 32;
    double value = 0;
    std::memcpy(&value, &bits, 8);
    return value;
}

std::string Reader::text() {
    const std::uint32_t size = u32();
    // The announced length is compared with the bytes left before anything is allocated, so a huge
    // length in a short payload costs nothing. If the length itself could not be read, ok_ is
    // already false.
    if (!ok_ || bytes_.size() - pos_ < size) {
        ok_ = false;
        return {};
    }
    std::string value(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
    pos_ += size;
    return value;
}

std::vector<std::uint8_t> Reader::block() {
    const std::uint32_t size = u32();
    // Same rule as in text(): a block that does not fit gives an empty vector and clears ok_, so
    // an empty result alone does not tell failure from an empty block.
    if (!ok_ || bytes_.size() - pos_ < size) {
        ok_ = false;
        return {};
    }
    std::vector<std::uint8_t> value(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                    bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
    pos_ += size;
    return value;
}

void FrameBuffer::append(const std::uint8_t* data, std::size_t size) {
    // Everything received so far has been consumed, so the buffer can restart at the front without
    // moving any bytes.
    if (start_ > 0 && start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    }
    bytes_.insert(bytes_.end(), data, data + size);
}

// Yields one payload per call, without its length prefix. An empty result means either that more
// bytes are needed or that the stream is broken; broken() tells which. Callers loop until it is
// empty, since one append can complete several frames.
std::optional<std::vector<std::uint8_t>> FrameBuffer::next() {
    if (broken_ || pending() < 4) {
        return std::nullopt;
    }
    const std::uint32_t length = getLe32(bytes_.data() + start_);
    // Checked before waiting for the body, so an oversized length is not buffered for. The flag is
    // never reset, because the next frame's start can no longer be found.
    if (length > kMaxFrame) {
        broken_ = true;
        return std::nullopt;
    }
    // At least four bytes are pending here, so the subtraction cannot wrap. start_ stays put, and
    // the length is read again on the next call.
    if (pending() - 4 < length) {
        return std::nullopt;
    }
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(start_ + 4);
    std::vector<std::uint8_t> payload(begin, begin + length);
    start_ += 4 + length;
    // Consumed bytes are dropped only when they exceed 64 KiB and half the buffer, which keeps the
    // cost of moving the rest low. With start_ at 70000 and 100000 bytes held, the last 30000 move
    // to the front. The payload was copied beforehand, as erasing invalidates the iterator.
    if (start_ > 65536 && start_ * 2 > bytes_.size()) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return payload;
}

// Frames the two header words first, then appends the arguments and rewrites the prefix to cover
// both. Ten argument bytes give 4 + 8 + 10 = 22 bytes and a prefix of 18.
std::vector<std::uint8_t> gf_encodeCall(Fn fn, std::uint32_t sendId, const Writer& args) {
    Writer w;
    w.u32(static_cast<std::uint32_t>(fn));
    w.u32(sendId);
    std::vector<std::uint8_t> out = w.frame();
    const auto& tail = args.payload();
    out.insert(out.end(), tail.begin(), tail.end());
    putLe32(out.data(), static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

// Expects a payload as FrameBuffer::next yields it, without the prefix. Exactly eight bytes is a
// valid call with no arguments; the arguments stay undecoded in args.
std::optional<Call> gf_decodeCall(std::span<const std::uint8_t> payload) {
    if (payload.size() < 8) {
        return std::nullopt;
    }
    Call call;
    call.fn = static_cast<Fn>(getLe32(payload.data()));
    call.sendId = getLe32(payload.data() + 4);
    if (gf_functionName(call.fn).empty()) {
        return std::nullopt;
    }
    call.args.assign(payload.begin() + 8, payload.end());
    return call;
}

// Rounds up to whole 8-byte words and never allocates less than a full object-data structure. An
// object-data record with an empty block is one DWORD shorter than that structure, yet its dwData
// member must still lie inside the storage.
RecvRecord::RecvRecord(std::size_t bytes, DWORD size)
    : storage_((std::max(bytes, sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA)) + 7) / 8, 0), size_(size) {}

// The id selects the cast, so the record must really be the structure its dwID names. For object
// data, `size` bytes must be readable from the record's start.
std::vector<std::uint8_t> gf_encodeRecv(const SIMCONNECT_RECV& record, DWORD size) {
    Writer w;
    w.u32(0); // the wire size, set below
    w.u32(record.dwVersion);
    w.u32(record.dwID);
    switch (record.dwID) {
    case SIMCONNECT_RECV_ID_EXCEPTION: {
        const auto& e = static_cast<const SIMCONNECT_RECV_EXCEPTION&>(record);
        w.u32(e.dwException);
        w.u32(e.dwSendID);
        w.u32(e.dwIndex);
        break;
    }
    case SIMCONNECT_RECV_ID_OPEN: {
        const auto& o = static_cast<const SIMCONNECT_RECV_OPEN&>(record);
        w.text(fieldText(o.szApplicationName, sizeof o.szApplicationName));
        for (DWORD v : {o.dwApplicationVersionMajor, o.dwApplicationVersionMinor, o.dwApplicationBuildMajor,
                        o.dwApplicationBuildMinor, o.dwSimConnectVersionMajor, o.dwSimConnectVersionMinor,
                        o.dwSimConnectBuildMajor, o.dwSimConnectBuildMinor}) {
            w.u32(v);
        }
        break;
    }
    case SIMCONNECT_RECV_ID_EVENT:
        writeEventFields(w, static_cast<const SIMCONNECT_RECV_EVENT&>(record));
        break;
    case SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE: {
        const auto& e = static_cast<const SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE&>(record);
        writeEventFields(w, e);
        w.u32(e.eObjType);
        break;
    }
    case SIMCONNECT_RECV_ID_EVENT_FILENAME: {
        const auto& e = static_cast<const SIMCONNECT_RECV_EVENT_FILENAME&>(record);
        writeEventFields(w, e);
        w.text(fieldText(e.szFileName, sizeof e.szFileName));
        w.u32(e.dwFlags);
        break;
    }
    case SIMCONNECT_RECV_ID_EVENT_FRAME: {
        const auto& e = static_cast<const SIMCONNECT_RECV_EVENT_FRAME&>(record);
        writeEventFields(w, e);
        w.f32(e.fFrameRate);
        w.f32(e.fSimSpeed);
        break;
    }
    case SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID: {
        const auto& a = static_cast<const SIMCONNECT_RECV_ASSIGNED_OBJECT_ID&>(record);
        w.u32(a.dwRequestID);
        w.u32(a.dwObjectID);
        break;
    }
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE: {
        const auto& d = static_cast<const SIMCONNECT_RECV_SIMOBJECT_DATA&>(record);
        for (DWORD v : {d.dwRequestID, d.dwObjectID, d.dwDefineID, d.dwFlags, d.dwentrynumber, d.dwoutof,
                        d.dwDefineCount}) {
            w.u32(v);
        }
        // A size that does not reach past the head gives an empty block; a size of head + 16 gives
        // the 16 bytes beginning at dwData.
        const std::size_t dataSize = size > kObjectDataHead ? size - kObjectDataHead : 0;
        w.block(std::span(reinterpret_cast<const std::uint8_t*>(&d.dwData), dataSize));
        break;
    }
    default:
        break;
    }
    std::vector<std::uint8_t> out = w.frame();
    // Fills the placeholder, which sits just behind the frame's length prefix. An exception record
    // has six words, so both numbers are 24. This is the payload's length, not dwSize: texts
    // travel without their padding.
    putLe32(out.data() + 4, static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

// Uses the header layout of an ordinary record so that gf_decodeRecv can take it through the same
// path.
std::vector<std::uint8_t> gf_encodeRefusal(std::string_view functionName) {
    Writer w;
    w.u32(0);
    w.u32(kProtocolVersion);
    w.u32(kRecvIdRefuseNextCall);
    w.text(functionName);
    std::vector<std::uint8_t> out = w.frame();
    putLe32(out.data() + 4, static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

std::optional<RecvRecord> gf_decodeRecv(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    const std::uint32_t wireSize = r.u32();
    const DWORD version = r.u32();
    const DWORD id = r.u32();
    if (!r.ok() || wireSize != payload.size()) {
        return std::nullopt;
    }
    // Builds a zeroed record whose dwSize is the structure's size in memory, replacing the wire
    // size.
    auto make = [&](std::size_t bytes) {
        RecvRecord rec(bytes, static_cast<DWORD>(bytes));
        rec.get()->dwSize = static_cast<DWORD>(bytes);
        rec.get()->dwVersion = version;
        rec.get()->dwID = id;
        return rec;
    };
    std::optional<RecvRecord> result;
    switch (id) {
    case SIMCONNECT_RECV_ID_EXCEPTION: {
        result = make(sizeof(SIMCONNECT_RECV_EXCEPTION));
        auto* e = static_cast<SIMCONNECT_RECV_EXCEPTION*>(result->get());
        e->dwException = r.u32();
        e->dwSendID = r.u32();
        e->dwIndex = r.u32();
        break;
    }
    case SIMCONNECT_RECV_ID_OPEN: {
        result = make(sizeof(SIMCONNECT_RECV_OPEN));
        auto* o = static_cast<SIMCONNECT_RECV_OPEN*>(result->get());
        copyText(o->szApplicationName, sizeof o->szApplicationName, r.text());
        for (DWORD* v :
             {&o->dwApplicationVersionMajor, &o->dwApplicationVersionMinor, &o->dwApplicationBuildMajor,
              &o->dwApplicationBuildMinor, &o->dwSimConnectVersionMajor, &o->dwSimConnectVersionMinor,
              &o->dwSimConnectBuildMajor, &o->dwSimConnectBuildMinor}) {
            *v = r.u32();
        }
        break;
    }
    case SIMCONNECT_RECV_ID_QUIT:
        result = make(sizeof(SIMCONNECT_RECV_QUIT));
        break;
    case SIMCONNECT_RECV_ID_EVENT:
        result = make(sizeof(SIMCONNECT_RECV_EVENT));
        readEventFields(r, *static_cast<SIMCONNECT_RECV_EVENT*>(result->get()));
        break;
    case SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE: {
        result = make(sizeof(SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE));
        auto* e = static_cast<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE*>(result->get());
        readEventFields(r, *e);
        e->eObjType = static_cast<SIMCONNECT_SIMOBJECT_TYPE>(r.u32());
        break;
    }
    case SIMCONNECT_RECV_ID_EVENT_FILENAME: {
        result = make(sizeof(SIMCONNECT_RECV_EVENT_FILENAME));
        auto* e = static_cast<SIMCONNECT_RECV_EVENT_FILENAME*>(result->get());
        readEventFields(r, *e);
        copyText(e->szFileName, sizeof e->szFileName, r.text());
        e->dwFlags = r.u32();
        break;
    }
    case SIMCONNECT_RECV_ID_EVENT_FRAME: {
        result = make(sizeof(SIMCONNECT_RECV_EVENT_FRAME));
        auto* e = static_cast<SIMCONNECT_RECV_EVENT_FRAME*>(result->get());
        readEventFields(r, *e);
        e->fFrameRate = r.f32();
        e->fSimSpeed = r.f32();
        break;
    }
    case SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID: {
        result = make(sizeof(SIMCONNECT_RECV_ASSIGNED_OBJECT_ID));
        auto* a = static_cast<SIMCONNECT_RECV_ASSIGNED_OBJECT_ID*>(result->get());
        a->dwRequestID = r.u32();
        a->dwObjectID = r.u32();
        break;
    }
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE: {
        DWORD head[7];
        for (DWORD& v : head) {
            v = r.u32();
        }
        // Head and block are read before the record exists, because the block's length decides how
        // much to allocate.
        const std::vector<std::uint8_t> data = r.block();
        if (!r.ok()) {
            return std::nullopt;
        }
        result = make(kObjectDataHead + data.size());
        auto* d = static_cast<SIMCONNECT_RECV_SIMOBJECT_DATA*>(result->get());
        d->dwRequestID = head[0];
        d->dwObjectID = head[1];
        d->dwDefineID = head[2];
        d->dwFlags = head[3];
        d->dwentrynumber = head[4];
        d->dwoutof = head[5];
        d->dwDefineCount = head[6];
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!data.empty()) {
            std::memcpy(&d->dwData, data.data(), data.size());
        }
        break;
    }
    case kRecvIdRefuseNextCall: {
        const std::string name = r.text();
        // The name goes directly behind the bare header; SimConnect_CallDispatch looks for it at
        // that offset.
        result = make(sizeof(SIMCONNECT_RECV) + SIMCONNECT_APP_NAME_SIZE);
        copyText(reinterpret_cast<char*>(result->get()) + sizeof(SIMCONNECT_RECV), SIMCONNECT_APP_NAME_SIZE,
                 name);
        break;
    }
    default:
        // Returns before the check below, since the fields of an unknown id cannot be read and
        // would count as leftover bytes.
        result = make(sizeof(SIMCONNECT_RECV));
        return result;
    }
    // Rejects both a payload that ran out of fields and one with bytes left over.
    if (!r.ok() || !r.atEnd()) {
        return std::nullopt;
    }
    return result;
}

} // namespace vrn::scwire
