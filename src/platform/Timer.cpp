// SPDX-License-Identifier: Apache-2.0
#include "platform/Timer.h"

#include <algorithm>

namespace tolmara {

Timer::~Timer() {
    // The destructor body runs before the members are destroyed, so the scheduler can still read
    // the timer here.
    if (scheduler_) scheduler_->detach(*this);
}

void Timer::attach(Scheduler* s) {
    if (scheduler_ == s) return;
    // The old scheduler must let go before the pointer changes; a null s just leaves the timer
    // detached.
    if (scheduler_) scheduler_->detach(*this);
    scheduler_ = s;
    if (scheduler_) scheduler_->restart(*this);
}

void Timer::setInterval(int ms) {
    if (ms < 0) ms = 0;
    if (ms == interval_) return;
    interval_ = ms;
    if (scheduler_) scheduler_->restart(*this);
}

void Timer::setEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    if (scheduler_) scheduler_->restart(*this);
}

void Timer::setPace(int ms) {
    if (ms < 0) ms = 0;
    if (ms == pace_) return;
    const int before = period();
    pace_ = ms;
    // With interval 100, a pace going from 0 to 50 leaves the period at 100 and the countdown
    // running; 250 restarts it.
    if (scheduler_ && period() != before) scheduler_->restart(*this);
}

void Timer::wakeNow() {
    if (scheduler_) scheduler_->wakeNow(*this);
}

void Timer::wakeWhenReadable(int fd) {
    if (scheduler_) scheduler_->wakeWhenReadable(*this, fd);
}

void HandlerGate::observe() {
    // The catch-up runs ticks, each a handler of its own in effect; none of
    // them observes again.
    if (depth_ != 0 || observing_ || observed_.empty()) return;
    observing_ = true;
    // A Scope opened by a tick now starts above depth 0, so it neither observes again nor runs the
    // hooks on leaving.
    ++depth_;
    // Indexing stays valid if a tick enlists another scheduler and the vector reallocates.
    for (size_t i = 0; i < observed_.size(); ++i) observed_[i]->catchUp();
    --depth_;
    observing_ = false;
}

void HandlerGate::enlist(Scheduler* s) {
    if (std::find(observed_.begin(), observed_.end(), s) == observed_.end()) observed_.push_back(s);
}

void HandlerGate::addContentHook(const void* owner, std::function<void()> f) {
    // Replacing an owner's hook moves it to the end of the calling order.
    removeContentHook(owner);
    contentHooks_.emplace_back(owner, std::move(f));
}

void HandlerGate::removeContentHook(const void* owner) {
    contentHooks_.erase(std::remove_if(contentHooks_.begin(), contentHooks_.end(),
                                       [owner](const auto& h) { return h.first == owner; }),
                        contentHooks_.end());
}

void HandlerGate::leave(Scheduler* s) { observed_.erase(std::remove(observed_.begin(), observed_.end(), s), observed_.end()); }

}  // namespace tolmara
