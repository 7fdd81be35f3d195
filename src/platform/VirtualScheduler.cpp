// SPDX-License-Identifier: Apache-2.0
#include "platform/VirtualScheduler.h"

#include <algorithm>

namespace tolmara {

VirtualScheduler::VirtualScheduler() { HandlerGate::enlist(this); }

VirtualScheduler::~VirtualScheduler() {
    HandlerGate::leave(this);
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
    it->due = t.running() ? now_ + t.period() : -1;
    it->lastCatchUp = now_;
}

void VirtualScheduler::wakeNow(Timer& t) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.timer == &t; });
    if (it == entries_.end() || !t.running()) return;
    it->due = now_;
}

void VirtualScheduler::detach(Timer& t) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.timer == &t; }),
                   entries_.end());
}

void VirtualScheduler::catchUpBefore(long long due, unsigned long long order) {
    const long long now = now_;
    for (;;) {
        Entry* next = nullptr;
        for (auto& e : entries_) {
            if (!isLazy(e) || e.due < 0) continue;
            if (e.due > due || (e.due == due && e.order >= order)) continue;
            if (!next || e.due < next->due || (e.due == next->due && e.order < next->order)) next = &e;
        }
        if (!next) break;
        Timer* t = next->timer;
        now_ = next->due;
        next->due = now_ + t->period();
        next->lastCatchUp = now;
        ++delivered_;
        if (t->onTick) t->onTick();
    }
    now_ = now;
}

void VirtualScheduler::catchUp() {
    if (limitDue_ >= 0) catchUpBefore(limitDue_, limitOrder_);
    else catchUpBefore(now_, ULLONG_MAX);
}

long long VirtualScheduler::nextVisibleChangeMs() const {
    long long best = -1;
    for (const auto& e : entries_) {
        if (!isLazy(e) || e.due < 0 || !e.timer->visibleIn) continue;
        const int n = e.timer->visibleIn();
        if (n <= 0) continue;
        const long long at = e.due + static_cast<long long>(n - 1) * e.timer->period();
        if (best < 0 || at < best) best = at;
    }
    return best;
}

void VirtualScheduler::advance(long long ms) {
    const long long end = now_ + ms;
    for (;;) {
        // The earliest due tick of an ordinary timer, or the earliest wake a
        // lazy timer needs for itself; ties go to the timer attached first.
        const Entry* next = nullptr;
        long long nextAt = 0;
        for (const auto& e : entries_) {
            if (e.due < 0) continue;
            const long long at = isLazy(e) ? std::max(e.due, e.lastCatchUp + kLazyMaxSleepMs) : e.due;
            if (at > end) continue;
            if (!next || at < nextAt || (at == nextAt && e.order < next->order)) {
                next = &e;
                nextAt = at;
            }
        }
        if (!next) break;
        ++wakes_;
        if (isLazy(*next)) {
            now_ = std::max(now_, nextAt);
            { HandlerGate::Scope wake{HandlerGate::Kind::Tick}; }   // its entry catches the lazy timers up
            catchUpBefore(now_, ULLONG_MAX);   // should advance() run inside a handler
            continue;
        }
        Timer* t = next->timer;
        // A tick's dialog may have moved the clock on (a nested advance).
        now_ = std::max(now_, next->due);
        const_cast<Entry*>(next)->due = now_ + t->period();
        ++delivered_;
        if (t->onTick) {
            limitDue_ = now_;
            limitOrder_ = next->order;
            HandlerGate::Scope scope{HandlerGate::Kind::Tick};
            limitDue_ = -1;
            limitOrder_ = ULLONG_MAX;
            t->onTick();
        }
    }
    // A tick's dialog may have moved the clock on (a nested advance).
    now_ = std::max(now_, end);
    if (catchUpAfterAdvance_) HandlerGate::observe();
}

}  // namespace tolmara
