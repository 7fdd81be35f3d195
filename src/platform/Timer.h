// SPDX-License-Identifier: Apache-2.0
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
#include <utility>
#include <vector>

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

    // A lazy timer's ticks need not each wake the program. They keep their
    // grid of due times and run, in order and all that are due, whenever
    // something is about to look at what they drive: before any handler or
    // other tick begins (HandlerGate::Scope) and before the screen is
    // repainted (HandlerGate::observe). Set before attaching.
    bool lazy = false;
    // Of a lazy timer: in how many ticks, the next due one counting as 1,
    // one changes what the screen shows; 0 when none will. The window layer
    // repaints then (at its own calmer rate), catching the ticks up.
    std::function<int()> visibleIn;

    // A slower pace the owner may ask for while the timer has little to
    // watch: ticks then come every `ms` instead of every interval (never
    // faster than the interval). 0 returns to the interval's own pace.
    // interval() still reads as set.
    void setPace(int ms);
    int pace() const { return pace_; }
    // The period the scheduler delivers ticks at.
    int period() const { return pace_ > interval_ ? pace_ : interval_; }
    // Delivers a tick as soon as the running handler has returned; the
    // countdown starts afresh from it.
    void wakeNow();
    // Wakes the timer (as wakeNow) when the descriptor turns readable, once;
    // the owner asks again after the tick. -1 stops watching.
    void wakeWhenReadable(int fd);

private:
    Scheduler* scheduler_ = nullptr;
    int interval_ = 0;
    bool enabled_ = true;
    int pace_ = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // The timer's interval or enabled flag changed: restart its countdown.
    virtual void restart(Timer& t) = 0;
    virtual void detach(Timer& t) = 0;
    // The desk's clock in milliseconds since the scheduler started.
    virtual long long nowMs() const = 0;

    // A lazy timer nobody observes still catches up this often, so its
    // debt stays small.
    static constexpr int kLazyMaxSleepMs = 500;

    // Lazy timers (see Timer::lazy). Runs their ticks that are due by now.
    virtual void catchUp() {}
    // When a lazy timer next changes what the screen shows, on nowMs()'s
    // clock; -1 when none will.
    virtual long long nextVisibleChangeMs() const { return -1; }
    // See Timer::wakeNow and Timer::wakeWhenReadable.
    virtual void wakeNow(Timer& t) { restart(t); }
    virtual void wakeWhenReadable(Timer&, int) {}
};

// Marks a stretch of code as a handler; ticks that fall due inside it are
// held back until the outermost handler returns, unless the handler waits
// on a modal dialog (Modal), inside which ticks run as if no handler ran.
class HandlerGate {
public:
    static bool busy() { return depth_ > 0; }
    // A clock's tick, as against the operator's or a remote's input: only
    // input changes the show's content, so only input is followed by the
    // content hooks.
    enum class Kind { Input, Tick };
    struct Scope {
        explicit Scope(Kind kind = Kind::Input) {
            // What the handler sees is as if every lazy tick had run on time.
            if (depth_ == 0) observe();
            ++depth_;
            if (kind == Kind::Input) inputRan_ = true;
        }
        ~Scope() {
            if (--depth_ != 0) return;
            // Inside a dialog's loop the handler that opened it is not done:
            // its change is whole only once it returns.
            if (inputRan_ && modal_ == 0) {
                inputRan_ = false;
                for (size_t i = 0; i < contentHooks_.size(); ++i) contentHooks_[i].second();
            }
            if (afterHandler_) afterHandler_();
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
    // Called when an outermost input handler has returned whole (not from a
    // tick, nor inside a dialog the handler waits on), before the repaint:
    // the desk takes its undo step there. One hook per owner.
    static void addContentHook(const void* owner, std::function<void()> f);
    static void removeContentHook(const void* owner);

    // Something is about to look at the desk's state from outside any
    // handler (the repaint pass): the lazy timers of every scheduler that has
    // some run their due ticks first. Does nothing inside a handler.
    static void observe();
    // Schedulers with lazy timers put themselves on the list observe() walks.
    static void enlist(Scheduler* s);
    static void leave(Scheduler* s);

private:
    static inline thread_local int depth_ = 0;
    static inline thread_local int modal_ = 0;
    static inline std::function<void()> afterHandler_;
    static inline thread_local bool inputRan_ = false;
    static inline std::vector<std::pair<const void*, std::function<void()>>> contentHooks_;
    static inline std::vector<Scheduler*> observed_;
    static inline bool observing_ = false;
};

}  // namespace tolmara
