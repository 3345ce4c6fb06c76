#include "platform/system/timer_period.h"

namespace vrn {

// Sleeps and waits of this platform are precise to well below a millisecond already.
void gf_beginTimerPeriod(unsigned /*milliseconds*/) {}
void gf_endTimerPeriod(unsigned /*milliseconds*/) {}

} // namespace vrn
