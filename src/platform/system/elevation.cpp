/*
 * Tests the effective user id, so a set-uid start counts too.
 */
#include "platform/system/elevation.h"

#include <unistd.h>

namespace vrn {

bool gf_isElevated() {
    return ::geteuid() == 0;
}

} // namespace vrn
