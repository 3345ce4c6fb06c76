// The system timer resolution that the main loop and the simulator link ask for while they run
// (1 ms). This platform's sleeps are already that fine, so the calls only keep their shape.
#pragma once

namespace vrn {

void gf_beginTimerPeriod(unsigned milliseconds);
void gf_endTimerPeriod(unsigned milliseconds);

// Holds a timer period for its lifetime.
class TimerPeriod {
public:
    explicit TimerPeriod(unsigned milliseconds) : ms_(milliseconds) { gf_beginTimerPeriod(ms_); }
    ~TimerPeriod() { gf_endTimerPeriod(ms_); }
    TimerPeriod(const TimerPeriod&) = delete;
    TimerPeriod& operator=(const TimerPeriod&) = delete;

private:
    unsigned ms_;
};

} // namespace vrn
