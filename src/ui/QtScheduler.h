// Delivers the desk's timer ticks from Qt's event loop: one precise QTimer
// per model timer. A tick that falls due while a handler runs (a modal
// dialog's event loop inside it) is held back and delivered once, as soon as
// the handler has returned.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <unordered_map>
#include <vector>

#include "platform/Timer.h"

namespace tolmara {

class QtScheduler : public QObject, public Scheduler {
    Q_OBJECT
public:
    // How often a held-back tick looks again whether the handler has returned.
    static constexpr int kRecheckMs = 5;

    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    void restart(Timer& t) override;
    void detach(Timer& t) override;
    long long nowMs() const override { return clock_.elapsed(); }

    // Ticks waiting for a handler to return.
    int heldBack() const { return static_cast<int>(held_.size()); }

private:
    void due(Timer* t);
    void deliverHeld();
    static void tick(Timer& t);

    QElapsedTimer clock_;
    std::unordered_map<Timer*, QTimer*> timers_;
    std::vector<Timer*> held_;
    QTimer recheck_;
};

}  // namespace tolmara
