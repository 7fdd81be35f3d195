// SPDX-License-Identifier: Apache-2.0
// Virtual time for tests: advance() moves a millisecond clock and fires the
// ticks that fall due, in time order, each handler running to completion.
//
// Lazy timers (Timer::lazy) run their due ticks only when observed: before
// another timer's tick (exactly those that would have come before it, ties
// going to the timer attached first, as without laziness), when a handler
// begins or the window layer observes, and at the end of advance() unless
// setCatchUpAfterAdvance(false). Every handler therefore sees exactly what
// it would with a tick at every due time.
#pragma once

#include <climits>
#include <vector>

#include "platform/Timer.h"

namespace tolmara {

class VirtualScheduler : public Scheduler {
public:
    VirtualScheduler();
    ~VirtualScheduler() override;
    void restart(Timer& t) override;
    void detach(Timer& t) override;
    long long nowMs() const override { return now_; }
    void catchUp() override;
    long long nextVisibleChangeMs() const override;
    void wakeNow(Timer& t) override;

    // Moves the clock forward by ms, firing every tick due on the way. A
    // handler may call it again (a dialog kept open for a while): the clock
    // never goes back.
    void advance(long long ms);
    // Ticks delivered so far, all timers together.
    long long ticksDelivered() const { return delivered_; }
    // Times the program would have woken: a tick of an ordinary timer, or a
    // lazy timer's own wake (at most every kLazyMaxSleepMs); lazy ticks run
    // in a catch-up are not wakes.
    long long wakes() const { return wakes_; }

    // False: lazy timers tick as ordinary ones (to compare the two).
    void setLazyTimers(bool on) { lazyOn_ = on; }
    // False: advance() leaves lazy ticks due at its end to the next observer.
    void setCatchUpAfterAdvance(bool on) { catchUpAfterAdvance_ = on; }

private:
    struct Entry {
        Timer* timer;
        long long due;
        unsigned long long order;
        long long lastCatchUp = 0;
    };
    bool isLazy(const Entry& e) const { return lazyOn_ && e.timer->lazy; }
    // Runs the lazy ticks due before (due, order).
    void catchUpBefore(long long due, unsigned long long order);

    std::vector<Entry> entries_;
    long long now_ = 0;
    long long delivered_ = 0;
    long long wakes_ = 0;
    unsigned long long nextOrder_ = 0;
    bool lazyOn_ = true;
    bool catchUpAfterAdvance_ = true;
    // While an ordinary tick is delivered: the lazy ticks it may see.
    long long limitDue_ = -1;
    unsigned long long limitOrder_ = ULLONG_MAX;
};

}  // namespace tolmara
