#include "ui/QtScheduler.h"

#include <algorithm>

namespace tolmara {

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {
    clock_.start();
    recheck_.setSingleShot(true);
    recheck_.setTimerType(Qt::PreciseTimer);
    recheck_.setInterval(kRecheckMs);
    connect(&recheck_, &QTimer::timeout, this, [this] { deliverHeld(); });
}

QtScheduler::~QtScheduler() {
    for (auto& [timer, qt] : timers_) delete qt;
}

void QtScheduler::restart(Timer& t) {
    QTimer*& qt = timers_[&t];
    if (!qt) {
        qt = new QTimer(this);
        qt->setTimerType(Qt::PreciseTimer);
        Timer* model = &t;
        connect(qt, &QTimer::timeout, this, [this, model] { due(model); });
    }
    if (t.running() && t.onTick) qt->start(t.interval());
    else qt->stop();
}

void QtScheduler::detach(Timer& t) {
    held_.erase(std::remove(held_.begin(), held_.end(), &t), held_.end());
    const auto it = timers_.find(&t);
    if (it == timers_.end()) return;
    QTimer* qt = it->second;
    timers_.erase(it);
    // The timer may be detached from inside its own tick.
    qt->stop();
    qt->disconnect(this);
    qt->deleteLater();
}

void QtScheduler::tick(Timer& t) {
    // A copy: the tick may destroy the window that owns the timer.
    const std::function<void()> handler = t.onTick;
    if (!handler) return;
    HandlerGate::Scope scope;
    handler();
}

void QtScheduler::due(Timer* t) {
    if (HandlerGate::busy()) {
        if (std::find(held_.begin(), held_.end(), t) == held_.end()) held_.push_back(t);
        if (!recheck_.isActive()) recheck_.start();
        return;
    }
    tick(*t);
}

void QtScheduler::deliverHeld() {
    if (HandlerGate::busy()) {
        recheck_.start();
        return;
    }
    while (!held_.empty()) {
        Timer* t = held_.front();
        held_.erase(held_.begin());
        // Stopped or detached meanwhile: the held tick lapses.
        if (timers_.count(t) && t->running()) tick(*t);
        if (HandlerGate::busy()) break;
    }
    if (!held_.empty()) recheck_.start();
}

}  // namespace tolmara
