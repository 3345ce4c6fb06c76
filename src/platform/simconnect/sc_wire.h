// The wire protocol between our SimConnect client and a simulator: little-endian frames, each a
// 32-bit payload length followed by the payload.
//   client -> simulator: function id, send id, then the call's arguments in declaration order
//                        (integers u32, floats f32/f64, texts and data blocks as u32 length + bytes)
//   simulator -> client: a received record: size, version, id, then its fields in order (texts
//                        and the data block of object data as u32 length + bytes)
// The simulator stand-in speaks the same protocol through this file.
#pragma once

#include "platform/simconnect/simconnect.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vrn::scwire {

// Frames longer than this end the connection: no peer of ours sends them.
constexpr std::uint32_t kMaxFrame = 1u << 20;
constexpr DWORD kProtocolVersion = 4;

enum class Fn : std::uint32_t {
    open = 1,
    close,
    subscribeToSystemEvent,
    addToDataDefinition,
    mapClientEventToSimEvent,
    addClientEventToNotificationGroup,
    setNotificationGroupPriority,
    requestDataOnSimObject,
    requestDataOnSimObjectType,
    setDataOnSimObject,
    transmitClientEvent,
    aiCreateNonAtcAircraft,
    aiRemoveObject,
    aiReleaseControl,
    aiSetAircraftFlightPlan,
    getLastSentPacketId, // never sent; only named by a refusal
};

// "SimConnect_Open" and so on; empty for an unknown id.
std::string_view gf_functionName(Fn fn);
std::optional<Fn> gf_functionByName(std::string_view name);

// A record of the layer itself, never handed to the program: the simulator refuses the next
// call of the named function (its result is a failure).
constexpr DWORD kRecvIdRefuseNextCall = 0x7F000001u;

class Writer {
public:
    void u32(std::uint32_t value);
    void f32(float value);
    void f64(double value);
    void text(std::string_view value);
    void block(std::span<const std::uint8_t> value);
    // The payload framed with its length prefix.
    std::vector<std::uint8_t> frame() const;
    const std::vector<std::uint8_t>& payload() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; a read past the end yields zero values and clears ok().
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint32_t u32();
    float f32();
    double f64();
    std::string text();
    std::vector<std::uint8_t> block();
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == bytes_.size(); }
    std::size_t position() const { return pos_; }

private:
    bool take(void* out, std::size_t size);
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Collects received bytes and yields whole payloads.
class FrameBuffer {
public:
    void append(const std::uint8_t* data, std::size_t size);
    std::optional<std::vector<std::uint8_t>> next();
    // A length over kMaxFrame arrived: the stream cannot be followed any more.
    bool broken() const { return broken_; }
    std::size_t pending() const { return bytes_.size() - start_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

// A call as the simulator receives it.
struct Call {
    Fn fn = Fn::open;
    std::uint32_t sendId = 0;
    std::vector<std::uint8_t> args;
};
std::vector<std::uint8_t> gf_encodeCall(Fn fn, std::uint32_t sendId, const Writer& args);
std::optional<Call> gf_decodeCall(std::span<const std::uint8_t> payload);

// A received record laid out as its SIMCONNECT_RECV structure, with room for the data block of
// object data behind it. `size` is the record's size as the program sees it (dwSize).
class RecvRecord {
public:
    RecvRecord(std::size_t bytes, DWORD size);
    SIMCONNECT_RECV* get() { return reinterpret_cast<SIMCONNECT_RECV*>(storage_.data()); }
    const SIMCONNECT_RECV* get() const { return reinterpret_cast<const SIMCONNECT_RECV*>(storage_.data()); }
    DWORD size() const { return size_; }

private:
    std::vector<std::uint64_t> storage_; // 8-byte aligned for the doubles of the data block
    DWORD size_;
};

// Encodes a record from its structure; `size` is dwSize (for object data it fixes the length of
// the data block that starts at dwData). Records of unknown ids encode their header only.
std::vector<std::uint8_t> gf_encodeRecv(const SIMCONNECT_RECV& record, DWORD size);
// The layer's refusal record.
std::vector<std::uint8_t> gf_encodeRefusal(std::string_view functionName);

// Decodes one payload. Returns nullopt for a payload whose size field disagrees with its length
// or whose fields do not fit its id; texts are cut to the structure's field and always end in a
// zero. An unknown id decodes to its bare header.
std::optional<RecvRecord> gf_decodeRecv(std::span<const std::uint8_t> payload);

} // namespace vrn::scwire
