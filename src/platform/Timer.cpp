#include "platform/Timer.h"

namespace tolmara {

Timer::~Timer() {
    if (scheduler_) scheduler_->detach(*this);
}

void Timer::attach(Scheduler* s) {
    if (scheduler_ == s) return;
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

}  // namespace tolmara
