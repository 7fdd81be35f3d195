#include "platform/VirtualScheduler.h"

#include <algorithm>

namespace tolmara {

VirtualScheduler::~VirtualScheduler() {
    // Timers that outlive us must not call back into a dead scheduler.
    auto copy = entries_;
    entries_.clear();
    for (auto& e : copy) e.timer->attach(nullptr);
}

void VirtualScheduler::restart(Timer& t) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.timer == &t; });
    if (it == entries_.end()) {
        entries_.push_back({&t, 0, nextOrder_++});
        it = entries_.end() - 1;
    }
    it->due = t.running() ? now_ + t.interval() : -1;
}

void VirtualScheduler::detach(Timer& t) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.timer == &t; }),
                   entries_.end());
}

void VirtualScheduler::advance(long long ms) {
    const long long end = now_ + ms;
    for (;;) {
        // The earliest due tick; ties go to the timer attached first.
        const Entry* next = nullptr;
        for (const auto& e : entries_) {
            if (e.due < 0 || e.due > end) continue;
            if (!next || e.due < next->due || (e.due == next->due && e.order < next->order)) next = &e;
        }
        if (!next) break;
        Timer* t = next->timer;
        // A tick's dialog may have moved the clock on (a nested advance).
        now_ = std::max(now_, next->due);
        const_cast<Entry*>(next)->due = now_ + t->interval();
        ++delivered_;
        if (t->onTick) {
            HandlerGate::Scope scope;
            t->onTick();
        }
    }
    now_ = std::max(now_, end);
}

}  // namespace tolmara
