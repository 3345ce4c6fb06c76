// Whether the program runs with raised rights: on this platform, as root.
#pragma once

namespace vrn {

bool gf_isElevated();

} // namespace vrn
