// SPDX-License-Identifier: Apache-2.0
#include "program/QtScheduler.h"

#include <algorithm>
#include <climits>

namespace tolmara {

namespace {
constexpr qint64 kNsPerMs = 1000000;
// A wake this much before its due time still delivers the tick.
constexpr qint64 kEarlyNs = kNsPerMs / 2;
constexpr qint64 kMaxDebtNs = static_cast<qint64>(QtScheduler::kMaxDebtMs) * kNsPerMs;
}

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {
    clock_.start();
    recheck_.setSingleShot(true);
    recheck_.setTimerType(Qt::PreciseTimer);
    recheck_.setInterval(kRecheckMs);
    // Queued, as the timers' wakes are (see restart).
    connect(&recheck_, &QTimer::timeout, this, [this] { deliverHeld(); }, Qt::QueuedConnection);
    HandlerGate::enlist(this);
}

QtScheduler::~QtScheduler() {
    HandlerGate::leave(this);
    for (auto& [timer, entry] : timers_) {
        delete entry.qt;
        delete entry.watch;
    }
}

void QtScheduler::restart(Timer& t) {
    Entry& e = timers_[&t];
    if (t.lazy) return restartLazy(t, e);
    if (!e.qt) {
        e.qt = new QTimer(this);
        // Set afresh on every wake for the next due time on the grid, so
        // the wakes follow the grid whatever Qt does with a late timer.
        e.qt->setSingleShot(true);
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
    e.nextDueNs = nowNs() + static_cast<qint64>(t.period()) * kNsPerMs;
    if (t.running() && t.onTick) e.qt->start(t.period());
    else e.qt->stop();
}

void QtScheduler::detach(Timer& t) {
    held_.erase(std::remove(held_.begin(), held_.end(), &t), held_.end());
    lazy_.erase(std::remove(lazy_.begin(), lazy_.end(), &t), lazy_.end());
    const auto it = timers_.find(&t);
    if (it == timers_.end()) return;
    dropWatch(it->second);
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
    HandlerGate::Scope scope{HandlerGate::Kind::Tick};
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
    const qint64 interval = static_cast<qint64>(t->period()) * kNsPerMs;
    const qint64 now = nowNs();
    // The ticks stay on their own grid of due times, so the rate follows the
    // clock whenever the wakes come: every due time passed is one tick. A
    // wake a hair early counts as on time; a held-back tick was due when it
    // was held.
    qint64 count = 0;
    if (now >= e.nextDueNs - kEarlyNs) count = 1 + std::max<qint64>(0, now - e.nextDueNs) / interval;
    if (held) count = std::max<qint64>(count, 1);
    // The debt is how long the oldest tick owed has waited, whatever the
    // interval: a slow timer's on-time tick owes nothing.
    if (now - e.nextDueNs > kMaxDebtNs) {
        // A long stall: carry on from now instead of racing through it.
        count = 1;
        e.nextDueNs = now;
    }
    const qint64 burst = std::min<qint64>(count, kMaxBurst);
    e.nextDueNs += burst * interval;
    // Should the grid ever run far ahead of the clock, it starts again from now.
    if (e.nextDueNs > now + 2 * interval) e.nextDueNs = now + interval;
    // The next wake, set before the ticks run: a tick that opens a dialog
    // must leave its own clock going. Ticks still owed after this burst come
    // in the next one, an interval on, so a catch-up leaves the event loop
    // room.
    qint64 sleepNs = e.nextDueNs - nowNs();
    if (sleepNs <= 0) sleepNs = interval;
    e.qt->start(static_cast<int>(std::min<qint64>((sleepNs + kNsPerMs - 1) / kNsPerMs, INT_MAX)));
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

// ---- lazy timers, immediate wakes, readable descriptors ----

void QtScheduler::restartLazy(Timer& t, Entry& e) {
    if (!e.qt) {
        e.qt = new QTimer(this);
        e.qt->setSingleShot(true);
        e.qt->setTimerType(Qt::PreciseTimer);
        Timer* model = &t;
        connect(e.qt, &QTimer::timeout, this, [this, model] { lazyWake(model); });
        lazy_.push_back(&t);
    }
    e.lazy = true;
    ++e.generation;
    const qint64 now = nowNs();
    e.nextDueNs = now + static_cast<qint64>(t.period()) * kNsPerMs;
    e.lastCatchUpNs = now;
    if (t.running() && t.onTick) e.qt->start(kLazyMaxSleepMs);
    else e.qt->stop();
}

// The latest a lazy timer waits: kLazyMaxSleepMs after its last catch-up.
void QtScheduler::lazyWake(Timer* t) {
    auto it = timers_.find(t);
    if (it == timers_.end() || !t->running()) return;
    Entry& e = it->second;
    const qint64 left = e.lastCatchUpNs + static_cast<qint64>(kLazyMaxSleepMs) * kNsPerMs - nowNs();
    if (left <= kEarlyNs) {
        // An empty handler: its entry catches up, its end lets the window
        // layer repaint. Inside another handler (a dialog) it waits.
        { HandlerGate::Scope wake{HandlerGate::Kind::Tick}; }
        it = timers_.find(t);
        if (it == timers_.end() || !t->running()) return;
        if (!HandlerGate::busy()) it->second.lastCatchUpNs = nowNs();
        it->second.qt->start(kLazyMaxSleepMs);
        return;
    }
    e.qt->start(static_cast<int>((left + kNsPerMs - 1) / kNsPerMs));
}

void QtScheduler::catchUp() {
    if (lazy_.empty()) return;
    // By index: a tick may detach a timer.
    for (size_t i = 0; i < lazy_.size(); ++i) {
        Timer* t = lazy_[i];
        auto it = timers_.find(t);
        if (it != timers_.end() && t->running()) catchUp(t, it->second);
    }
}

void QtScheduler::catchUp(Timer* t, Entry& e) {
    const qint64 interval = static_cast<qint64>(t->period()) * kNsPerMs;
    const qint64 now = nowNs();
    e.lastCatchUpNs = now;
    if (now < e.nextDueNs - kEarlyNs) return;
    qint64 count = 1 + std::max<qint64>(0, now - e.nextDueNs) / interval;
    // As for ordinary timers: only the oldest tick's wait makes a stall.
    if (now - e.nextDueNs > kMaxDebtNs) {
        // A long stall: carry on from now instead of racing through it.
        count = 1;
        e.nextDueNs = now;
    }
    e.nextDueNs += count * interval;
    const unsigned generation = e.generation;
    for (qint64 i = 0; i < count; ++i) {
        auto it = timers_.find(t);
        if (it == timers_.end() || it->second.generation != generation || !t->running() || !t->onTick) return;
        ++delivered_;
        t->onTick();
    }
}

long long QtScheduler::nextVisibleChangeMs() const {
    qint64 best = -1;
    for (Timer* t : lazy_) {
        const auto it = timers_.find(t);
        if (it == timers_.end() || !t->running() || !t->visibleIn) continue;
        const int n = t->visibleIn();
        if (n <= 0) continue;
        const qint64 at = it->second.nextDueNs + static_cast<qint64>(n - 1) * t->period() * kNsPerMs;
        if (best < 0 || at < best) best = at;
    }
    return best < 0 ? -1 : (best + kNsPerMs - 1) / kNsPerMs;
}

void QtScheduler::wakeNow(Timer& t) {
    auto it = timers_.find(&t);
    if (it == timers_.end() || it->second.lazy || !t.running() || !t.onTick) return;
    Entry& e = it->second;
    // Due now; the grid goes on from this tick.
    e.nextDueNs = nowNs();
    e.qt->start(0);
}

void QtScheduler::dropWatch(Entry& e) {
    if (!e.watch) return;
    e.watch->setEnabled(false);
    e.watch->disconnect(this);
    e.watch->deleteLater();
    e.watch = nullptr;
}

void QtScheduler::wakeWhenReadable(Timer& t, int fd) {
    auto it = timers_.find(&t);
    if (it == timers_.end()) return;
    Entry& e = it->second;
    if (e.watch && e.watch->socket() == fd) {
        e.watch->setEnabled(true);
        return;
    }
    dropWatch(e);
    if (fd < 0) return;
    e.watch = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    Timer* model = &t;
    QSocketNotifier* watch = e.watch;
    connect(watch, &QSocketNotifier::activated, this, [this, model, watch] {
        // Once: the tick reads what came, and its owner asks again.
        watch->setEnabled(false);
        wakeNow(*model);
    });
}

}  // namespace tolmara
