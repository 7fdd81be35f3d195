// Virtual time for tests: advance() moves a millisecond clock and fires the
// ticks that fall due, in time order, each handler running to completion.
#pragma once

#include <vector>

#include "platform/Timer.h"

namespace tolmara {

class VirtualScheduler : public Scheduler {
public:
    ~VirtualScheduler() override;
    void restart(Timer& t) override;
    void detach(Timer& t) override;
    long long nowMs() const override { return now_; }

    // Moves the clock forward by ms, firing every tick due on the way. A
    // handler may call it again (a dialog kept open for a while): the clock
    // never goes back.
    void advance(long long ms);
    // Ticks delivered so far, all timers together.
    long long ticksDelivered() const { return delivered_; }

private:
    struct Entry {
        Timer* timer;
        long long due;
        unsigned long long order;
    };
    std::vector<Entry> entries_;
    long long now_ = 0;
    long long delivered_ = 0;
    unsigned long long nextOrder_ = 0;
};

}  // namespace tolmara
