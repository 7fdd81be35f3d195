// SPDX-License-Identifier: Apache-2.0
// Delivers the desk's timer ticks from Qt's event loop: one precise QTimer
// per model timer wakes the loop at the next due time on the timer's grid,
// and a monotonic clock decides how many ticks are due. A wake that comes
// late delivers the ticks that fell due meanwhile, a few at a time, so a
// busy machine does not stretch a running show; a stall longer than
// kMaxDebtMs is let go rather than raced through.
// A tick that falls due while a handler runs is held back and delivered as
// soon as the handler has returned, or as soon as it waits on a modal dialog:
// the dialog's event loop delivers ticks (HandlerGate::Modal), so the clocks
// never stop for a dialog, yet outside dialogs no tick runs inside a handler.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/Timer.h"

namespace tolmara {

class QtScheduler : public QObject, public Scheduler {
    Q_OBJECT
public:
    // How often a held-back tick looks again whether the handler has returned.
    static constexpr int kRecheckMs = 5;
    // At most this many ticks of one timer per wake.
    static constexpr int kMaxBurst = 4;
    // A stall longer than this is let go: its ticks are dropped. It is how
    // long the oldest tick owed has waited, not the time its ticks stand for.
    static constexpr int kMaxDebtMs = 1000;
    static_assert(kLazyMaxSleepMs < kMaxDebtMs, "a lazy timer left alone must never count as stalled");

    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    void restart(Timer& t) override;
    void detach(Timer& t) override;
    long long nowMs() const override { return nowNs() / 1000000; }
    // Lazy timers: their ticks run when a handler begins or the window layer
    // observes (HandlerGate), and at the latest kLazyMaxSleepMs after the
    // last catch-up; nothing else wakes the program for them.
    void catchUp() override;
    long long nextVisibleChangeMs() const override;
    void wakeNow(Timer& t) override;
    void wakeWhenReadable(Timer& t, int fd) override;

    // What a timer's QTimer runs when it fires: delivers the ticks of t that
    // are due by the clock. Tests call it directly.
    void wake(Timer& t) { due(&t, false); }
    // Tests: a clock of their own in nanoseconds instead of the monotonic one.
    void setClock(std::function<qint64()> nowNs) { fakeClock_ = std::move(nowNs); }

    // Ticks waiting for a handler to return.
    int heldBack() const { return static_cast<int>(held_.size()); }
    // Ticks delivered so far, all timers together.
    long long ticksDelivered() const { return delivered_; }

private:
    struct Entry {
        QTimer* qt = nullptr;
        qint64 nextDueNs = 0;     // when the next tick is due, on clock_
        unsigned generation = 0;  // moves on every restart
        bool lazy = false;
        qint64 lastCatchUpNs = 0;
        QSocketNotifier* watch = nullptr;  // wakeWhenReadable
    };
    void restartLazy(Timer& t, Entry& e);
    void lazyWake(Timer* t);
    void catchUp(Timer* t, Entry& e);
    void dropWatch(Entry& e);
    void due(Timer* t, bool held);
    qint64 nowNs() const { return fakeClock_ ? fakeClock_() : clock_.nsecsElapsed(); }
    void deliverHeld();
    // Runs one tick; false when the timer went, stopped or was restarted.
    bool tick(Timer* t, unsigned generation);

    QElapsedTimer clock_;
    std::function<qint64()> fakeClock_;
    std::unordered_map<Timer*, Entry> timers_;
    std::vector<Timer*> lazy_;
    std::vector<Timer*> held_;
    QTimer recheck_;
    long long delivered_ = 0;
};

}  // namespace tolmara
