// A millisecond timer of the control model. The scheduler it is attached to
// delivers its ticks on the event thread, one at a time.
//
// Rules every scheduler keeps:
// - writing the interval the timer already has keeps its countdown running;
// - a different interval restarts the countdown, so it applies from the next tick;
// - an interval of 0 (or a disabled timer) delivers no ticks;
// - no tick ever runs inside another handler, except inside a modal
//   dialog's loop (HandlerGate::Modal): the clocks never stop for a dialog.
#pragma once

#include <functional>

namespace tolmara {

class Scheduler;

class Timer {
public:
    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void attach(Scheduler* s);
    int interval() const { return interval_; }
    void setInterval(int ms);
    bool enabled() const { return enabled_; }
    void setEnabled(bool e);
    // Ticks due while both are true.
    bool running() const { return enabled_ && interval_ > 0; }

    // Set before attaching: a scheduler need not wake for a timer that has
    // no handler.
    std::function<void()> onTick;

private:
    Scheduler* scheduler_ = nullptr;
    int interval_ = 0;
    bool enabled_ = true;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // The timer's interval or enabled flag changed: restart its countdown.
    virtual void restart(Timer& t) = 0;
    virtual void detach(Timer& t) = 0;
    // The desk's clock in milliseconds since the scheduler started.
    virtual long long nowMs() const = 0;
};

// Marks a stretch of code as a handler; ticks that fall due inside it are
// held back until the outermost handler returns, unless the handler waits
// on a modal dialog (Modal), inside which ticks run as if no handler ran.
class HandlerGate {
public:
    static bool busy() { return depth_ > 0; }
    struct Scope {
        Scope() { ++depth_; }
        ~Scope() {
            if (--depth_ == 0 && afterHandler_) afterHandler_();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
    // A modal dialog's loop inside a handler: while it runs no handler counts
    // as running, so ticks go on and each repaints after itself as any
    // outermost handler does; the handler's depth comes back when it closes.
    struct Modal {
        Modal() : saved_(depth_) {
            depth_ = 0;
            ++modal_;
        }
        ~Modal() {
            depth_ = saved_;
            --modal_;
        }
        Modal(const Modal&) = delete;
        Modal& operator=(const Modal&) = delete;

    private:
        int saved_;
    };
    // Whether a modal dialog is open.
    static bool dialogOpen() { return modal_ > 0; }
    // Called each time an outermost handler returns: the window layer uses it
    // to repaint only after something may have changed.
    static void setAfterHandler(std::function<void()> f) { afterHandler_ = std::move(f); }

private:
    static inline thread_local int depth_ = 0;
    static inline thread_local int modal_ = 0;
    static inline std::function<void()> afterHandler_;
};

}  // namespace tolmara
