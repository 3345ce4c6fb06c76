// Random bytes as a stream from the simulator: framed, decoded by the SimConnect layer and
// handed to the link's dispatch. Nothing may crash or read past a record; user errors (a wrong
// simulator name, a version mismatch) are the link's normal way out.
#include "core/error.h"
#include "platform/simconnect/sc_wire.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vrn::gf_resetSimLinkRunState();
    vrn::scwire::FrameBuffer frames;
    frames.append(data, size);
    while (auto payload = frames.next()) {
        auto record = vrn::scwire::gf_decodeRecv(*payload);
        if (!record) {
            continue;
        }
        try {
            vrn::gf_simDispatch(record->get(), record->size(), nullptr);
        } catch (const vrn::UserErrorException&) {
        }
    }
    vrn::gf_drainSimEvents([](const vrn::SimEvent&) {});
    return 0;
}
