// SPDX-License-Identifier: Apache-2.0
// A top-level window bound to a window model: it makes its widgets through
// helpers that bind each one to its control and forward its input to the
// model as a handler. The repaint pass calls refresh(); once the model is
// gone (detach()), no input reaches it and nothing is repainted.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Controls.h"
#include "platform/Timer.h"
#include "ui/Bindings.h"
#include "ui/Widgets.h"

class QHBoxLayout;
class QListWidget;
class QPushButton;
class QLabel;
class QMenu;

namespace tolmara {

struct BackupBanner;
struct MidiMenu;
class PickupList;

class BoundWindow : public QMainWindow {
    Q_OBJECT
public:
    BoundWindow(WindowState& state, QWidget* parent = nullptr);
    ~BoundWindow() override;

    // One repaint pass over this window: the number of bindings applied.
    virtual int refresh();
    // The model is going away: cut every tie to it and hide.
    void detach();
    bool attached() const { return attached_; }
    // Where a window of frame size `frame` goes when it opens over a window
    // whose frame is `opener`: centred over it, moved wholly onto `screen`
    // (its top-left corner first, when it is larger than the screen).
    static QRect placedOver(const QRect& opener, const QSize& frame, const QRect& screen);
    // The same window moved wholly onto the screen.
    static QRect keptOn(const QRect& frame, const QRect& screen);
    // The desk window a dialog belongs to: the active window, else the
    // desk window shown last; null when none is shown.
    static QWidget* deskParentWindow();

    // Stamp of the model's last request to come to the front.
    std::uint64_t raiseStamp() const { return attached_ ? state_->raiseRequests : 0; }

    // Runs user input on the model as an event handler.
    template <class F>
    void input(F&& f) {
        if (!attached_ || (inputHeld && *inputHeld)) return;
        operatorInput_ = true;
        HandlerGate::Scope handler;
        std::forward<F>(f)();
    }
    // Whether operator input ran since the last call (the repaint pass
    // answers input at display rate and clock-driven changes less often).
    static bool takeOperatorInput() { return std::exchange(operatorInput_, false); }
    // While *inputHeld is true the operator's input does nothing (a backup
    // desk that follows its main desk); the close box and the backup
    // banner's TAKE OVER still act.
    static inline const bool* inputHeld = nullptr;
    // While it answers true for a control, a click or move of that
    // control's widget goes to it instead of the model: MIDI Learn picks
    // the desk control to pair so.
    static inline std::function<bool(const Control&)>* pickControl = nullptr;
    // The same, then puts the input widget back in line with the model.
    template <class F>
    void input(Binding& b, F&& f) {
        input(std::forward<F>(f));
        if (attached_) b.apply();
    }

protected:
    // The close box: the window decides; the model hides or destroys it.
    virtual void closeRequested() = 0;
    void closeEvent(QCloseEvent* e) override;
    // Every opening (shown while hidden) starts with the focus on the
    // window's background, where typing goes into no text, and a dialog
    // opens centred over the window that opened it and in front of it.
    void setVisible(bool visible) override;
    // This window is a dialog of the desk (see setVisible); one that need
    // not stay in front of its opener still opens over it.
    void setDialog(bool dialog, bool staysInFront = true) {
        dialog_ = dialog;
        staysInFront_ = staysInFront;
    }
    void changeEvent(QEvent* e) override;
    // Esc closes the window as its close box does (a small dialog): a key
    // its focused control leaves alone reaches the window.
    void closeOnEscape() { closeOnEscape_ = true; }
    void keyPressEvent(QKeyEvent* e) override;

    // Bound widgets. Parents are set by the layouts they are put in.
    QPushButton* button(Button& b);
    LampWidget* lamp(Lamp& l);
    QLineEdit* textBox(TextBox& t);
    // The backup desk's banner across the top of the window, when the desk
    // is one: what the link to the main desk says, and TAKE OVER.
    void addBackupBanner(BackupBanner& banner);
    ModelKeysLineEdit* modelKeysBox(TextBox& t, Binding** binding);
    FaderWidget* fader(Fader& f, Qt::Orientation o, bool band);
    QScrollBar* scrollBar(Fader& f, Qt::Orientation o);
    QRadioButton* option(OptionButton& o);
    QAction* menuItem(MenuItem& m, QWidget* menuOrBar);
    // The Edit menu of a desk window: the desk's Undo and Redo, named by
    // their models. Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, unless a
    // text box has the focus: the box then undoes its own typing (the
    // desk takes that typing as one step once the box is left).
    QMenu* editMenu(MenuItem& undo, MenuItem& redo);
    // The MIDI menu (Learn, Devices), Learn's status bar along the bottom,
    // and the fader widgets tinted while a MIDI fader waits to pick them up
    // (named as the state's midi.waiting names them).
    QMenu* midiMenu(MidiMenu& menu);
    void addLearnBar(TextBox& status);
    void showPickup(const PickupList& list, std::vector<std::pair<std::string, QWidget*>> widgets);
    // A list box; choosing a line (mouse or keys) selects it in the model and
    // raises its click, a double-click then calls onDoubleClick.
    QListWidget* listBox(ListBox& l, std::function<void()> onDoubleClick = {});
    QProgressBar* progress(ProgressBar& p);
    static QLabel* caption(const QString& text, QWidget* parent = nullptr);
    // An editor's button row: OK (the default button) and its cancel button, left.
    QHBoxLayout* okCancelRow(Button& ok, Button& cancel);

    template <class B, class... A>
    B& bind(A&&... a) {
        auto b = std::make_unique<B>(std::forward<A>(a)...);
        B& ref = *b;
        watches_.push_back(Watch{&ref.control(), kNeverApplied, &ref});
        bindings_.push_back(std::move(b));
        return ref;
    }

    // Sizes the window to its contents and keeps it there (no maximise).
    void fixSize();

private:
    // The pass walks this flat list and touches a binding only when its
    // control's revision moved, so an idle pass reads little more than the
    // controls' revisions.
    struct Watch {
        const Control* control;
        std::uint64_t seen;
        Binding* binding;
    };
    static constexpr std::uint64_t kNeverApplied = ~std::uint64_t{0};

    WindowState* state_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    std::vector<Watch> watches_;
    std::unique_ptr<WindowBinding> window_;
    std::uint64_t windowSeen_ = kNeverApplied;
    bool attached_ = true;
    bool dialog_ = false;
    bool staysInFront_ = true;
    bool closeOnEscape_ = false;
    static inline bool operatorInput_ = false;
    // Whether Learn took the control (then its input does nothing else).
    bool picked(const Control& c);
    void prepareOpening();
};

}  // namespace tolmara
