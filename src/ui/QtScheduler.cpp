#include "ui/QtScheduler.h"

#include <algorithm>

namespace tolmara {

namespace {
constexpr qint64 kNsPerMs = 1000000;
// A wake this much before its due time still delivers the tick.
constexpr qint64 kEarlyNs = kNsPerMs / 2;
}

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {
    clock_.start();
    recheck_.setSingleShot(true);
    recheck_.setTimerType(Qt::PreciseTimer);
    recheck_.setInterval(kRecheckMs);
    // Queued, as the timers' wakes are (see restart).
    connect(&recheck_, &QTimer::timeout, this, [this] { deliverHeld(); }, Qt::QueuedConnection);
}

QtScheduler::~QtScheduler() {
    for (auto& [timer, entry] : timers_) delete entry.qt;
}

void QtScheduler::restart(Timer& t) {
    Entry& e = timers_[&t];
    if (!e.qt) {
        e.qt = new QTimer(this);
        e.qt->setTimerType(Qt::PreciseTimer);
        Timer* model = &t;
        // Queued: Qt never fires a timer again while its own timeout is
        // still running, so a tick that opens a dialog would stop its own
        // clock for as long as the dialog is open. Run from the event queue,
        // the tick leaves its QTimer free to wake the dialog's loop.
        // A wake still queued when the timer goes is dropped.
        QTimer* qt = e.qt;
        connect(
            e.qt, &QTimer::timeout, this,
            [this, model, qt] {
                const auto it = timers_.find(model);
                if (it != timers_.end() && it->second.qt == qt) due(model, false);
            },
            Qt::QueuedConnection);
    }
    ++e.generation;
    e.nextDueNs = nowNs() + static_cast<qint64>(t.interval()) * kNsPerMs;
    if (t.running() && t.onTick) e.qt->start(t.interval());
    else e.qt->stop();
}

void QtScheduler::detach(Timer& t) {
    held_.erase(std::remove(held_.begin(), held_.end(), &t), held_.end());
    const auto it = timers_.find(&t);
    if (it == timers_.end()) return;
    QTimer* qt = it->second.qt;
    timers_.erase(it);
    // The timer may be detached from inside its own tick.
    qt->stop();
    qt->disconnect(this);
    qt->deleteLater();
}

bool QtScheduler::tick(Timer* t, unsigned generation) {
    auto it = timers_.find(t);
    if (it == timers_.end() || it->second.generation != generation || !t->running()) return false;
    // A copy: the tick may destroy the window that owns the timer.
    const std::function<void()> handler = t->onTick;
    if (!handler) return false;
    ++delivered_;
    HandlerGate::Scope scope;
    handler();
    return true;
}

void QtScheduler::due(Timer* t, bool held) {
    if (HandlerGate::busy()) {
        if (std::find(held_.begin(), held_.end(), t) == held_.end()) held_.push_back(t);
        if (!recheck_.isActive()) recheck_.start();
        return;
    }
    auto it = timers_.find(t);
    if (it == timers_.end() || !t->running()) return;
    Entry& e = it->second;
    const qint64 interval = static_cast<qint64>(t->interval()) * kNsPerMs;
    const qint64 now = nowNs();
    // The ticks stay on their own grid of due times, so the rate follows the
    // clock whenever the wakes come: every due time passed is one tick. A
    // wake a hair early counts as on time; a held-back tick was due when it
    // was held.
    qint64 count = 0;
    if (now >= e.nextDueNs - kEarlyNs) count = 1 + std::max<qint64>(0, now - e.nextDueNs) / interval;
    if (held) count = std::max<qint64>(count, 1);
    if (count * interval > static_cast<qint64>(kMaxDebtMs) * kNsPerMs) {
        // A long stall: carry on from now instead of racing through it.
        count = 1;
        e.nextDueNs = now;
    }
    const qint64 burst = std::min<qint64>(count, kMaxBurst);
    e.nextDueNs += burst * interval;
    // Should the grid ever run far ahead of the clock, it starts again from now.
    if (e.nextDueNs > now + 2 * interval) e.nextDueNs = now + interval;
    const unsigned generation = e.generation;
    const qint64 gridAfterBurst = e.nextDueNs;
    for (qint64 i = 0; i < burst; ++i) {
        if (!tick(t, generation)) return;
        // Outside a dialog, the next tick still waits for the outermost handler.
        if (HandlerGate::busy()) return;
        // A tick that opened a dialog saw this timer tick on inside it: the
        // rest of this burst is already delivered.
        const auto again = timers_.find(t);
        if (again == timers_.end() || again->second.nextDueNs != gridAfterBurst) return;
    }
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
        if (timers_.count(t) && t->running()) due(t, true);
        if (HandlerGate::busy()) break;
    }
    if (!held_.empty()) recheck_.start();
}

}  // namespace tolmara
