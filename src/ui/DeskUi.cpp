// SPDX-License-Identifier: Apache-2.0
#include "ui/DeskUi.h"

#include <algorithm>
#include <array>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "desk/Desk.h"
#include "platform/Timer.h"
#include "ui/DeskStyle.h"
#include "ui/EditorWindows.h"
#include "ui/MainDeskWindow.h"
#include "ui/MidiDevicesWindow.h"
#include "ui/OutputMonitorWindow.h"
#include "ui/PlaybackDeskWindow.h"
#include "ui/SetupWindows.h"

namespace tolmara {

DeskUi::DeskUi(Desk& desk, bool autoRepaint, QObject* parent) : QObject(parent), desk_(desk) {
    DeskStyle::install();
    // A backup desk's controls wait for TAKE OVER.
    BoundWindow::inputHeld = &desk_.backupBanner().following;
    // With MIDI Learn on, a click on a desk control picks it.
    BoundWindow::pickControl = &desk_.midiMenu().pick;
    qApp->installEventFilter(this);
    // The running program starts minimised on the main desk with the playback
    // desk in front: the playback desk goes on the screen first, and the main
    // desk's some four hundred widgets are built right after.
    if (!autoRepaint) main_ = new MainDeskWindow(desk_.mainDesk(), desk_);
    desk_.onWindowsChanged = [this] { windowsChanged(); };
    // Typing in a text box is one undo step, taken when the box is left.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        auto* box = qobject_cast<QLineEdit*>(now);
        const bool typing = box && !box->isReadOnly();
        HandlerGate::Scope handler;
        desk_.holdUndoSteps(typing);
    });
    windowsChanged();
    autoRepaint_ = autoRepaint;
    if (autoRepaint) {
        QTimer::singleShot(0, this, [this] {
            if (main_) return;
            main_ = new MainDeskWindow(desk_.mainDesk(), desk_);
            windowsPending_ = true;
            requestPass();
        });
        repaint_.setSingleShot(true);
        repaint_.setTimerType(Qt::PreciseTimer);
        passClock_.start();
        connect(&repaint_, &QTimer::timeout, this, [this] { repaintPass(); });
        HandlerGate::setAfterHandler([this] { requestPass(); });
        requestPass();
    }
}

void DeskUi::requestPass() {
    // Most handlers (a sync tick with the music stopped, a frame whose levels
    // did not move) change nothing on screen: then no pass is due.
    if (!autoRepaint_) return;
    if (BoundWindow::takeOperatorInput()) operatorInput_ = true;
    if (Control::changes() == changesPainted_ && !windowsPending_) {
        followClocks();
        return;
    }
    // Operator input is answered once per display frame; what the clocks
    // change (lamps, the crossfade's progress) is shown at a calmer rate,
    // which is plenty to read and spares the wake-ups and paints of the rest.
    const qint64 interval = operatorInput_ ? kRepaintIntervalMs : kClockRepaintIntervalMs;
    const qint64 since = passClock_.elapsed() - lastPassMs_;
    // When the last pass is old enough, this handler's wake does the pass at
    // once (the 5 ms player clock then needs no wakes of the repaint timer's
    // own); otherwise the timer does it when the interval is over.
    if (since >= interval) {
        repaint_.stop();
        repaintPass();
        return;
    }
    const int remaining = static_cast<int>(interval - since);
    if (!repaint_.isActive() || repaint_.remainingTime() > remaining) repaint_.start(remaining);
}

// The lazy player clock wakes nobody: when one of its ticks will change what
// a shown window displays (the crossfade's progress bar) and no transmitter
// tick comes soon, the repaint timer is set for it, no sooner than the
// clocks' repaint rate allows. The pass catches the clock up before it paints.
void DeskUi::followClocks() {
    if (!autoRepaint_ || repaint_.isActive()) return;
    PlaybackDesk* playdesk = desk_.playdeskIfOpen();
    if (!playdesk || !playdesk->window.shown() || playdesk->window.minimised()) return;
    // The transmitter's tick catches the clock up and repaints in its own
    // wake; at its usual rate that is often enough for the progress bar too,
    // and the repaint costs no wake of its own.
    const Timer& transmitter = desk_.mainDesk().transmitterClock;
    if (transmitter.running() && transmitter.interval() <= 2 * kClockRepaintIntervalMs) return;
    Scheduler& clock = desk_.scheduler();
    const long long at = clock.nextVisibleChangeMs();
    if (at < 0) return;
    const qint64 sincePass = passClock_.elapsed() - lastPassMs_;
    const qint64 wait = std::max<qint64>(at - clock.nowMs(), kClockRepaintIntervalMs - sincePass);
    repaint_.start(static_cast<int>(std::max<qint64>(0, wait)));
}

DeskUi::~DeskUi() {
    if (autoRepaint_) HandlerGate::setAfterHandler(nullptr);
    desk_.onWindowsChanged = nullptr;
    BoundWindow::inputHeld = nullptr;
    BoundWindow::pickControl = nullptr;
    qApp->removeEventFilter(this);
    for (BoundWindow* w : std::initializer_list<BoundWindow*>{playback_, monitor_, nameEditor_, patchEditor_, about_, port_, refresh_,
                                                              midiDevices_, main_}) {
        delete w;
    }
}

RefreshRateWindow* DeskUi::refreshRateWindow() {
    if (!refresh_) refresh_ = new RefreshRateWindow(desk_.refreshRate());
    return refresh_;
}

PortWindow* DeskUi::portWindow() {
    if (!port_) port_ = new PortWindow(desk_.portDialog());
    return port_;
}

AboutWindow* DeskUi::aboutWindow() {
    if (!about_) about_ = new AboutWindow(desk_.about());
    return about_;
}

NameEditorWindow* DeskUi::nameEditorWindow() {
    if (!nameEditor_) nameEditor_ = new NameEditorWindow(desk_.nameEditor());
    return nameEditor_;
}

PatchEditorWindow* DeskUi::patchEditorWindow() {
    if (!patchEditor_) patchEditor_ = new PatchEditorWindow(desk_.patchEditor());
    return patchEditor_;
}

MidiDevicesWindow* DeskUi::midiDevicesWindow() {
    if (!midiDevices_) midiDevices_ = new MidiDevicesWindow(desk_.midiMenu().devices);
    return midiDevices_;
}

bool DeskUi::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        desk_.midiMenu().learning() && watched->isWidgetType()) {
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (window == main_ || window == playback_) {
            {
                HandlerGate::Scope handler;
                desk_.midiMenu().learnItem.click();
            }
            requestPass();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

OutputMonitorWindow* DeskUi::outputMonitorWindow() {
    if (!monitor_) {
        if (OutputMonitor* monitor = desk_.outputMonitorIfOpen()) monitor_ = new OutputMonitorWindow(*monitor, desk_);
    }
    return monitor_;
}

// Some hundred widgets of windows the operator may never open are not
// worth building at start-up; a window is built the first time its model
// is shown, before the pass that shows it.
void DeskUi::buildShownWindows() {
    if (!refresh_ && desk_.refreshRate().window.shown()) refreshRateWindow();
    if (!port_ && desk_.portDialog().window.shown()) portWindow();
    if (!about_ && desk_.about().window.shown()) aboutWindow();
    if (!nameEditor_ && desk_.nameEditor().window.shown()) nameEditorWindow();
    if (!patchEditor_ && desk_.patchEditor().window.shown()) patchEditorWindow();
    if (!midiDevices_ && desk_.midiMenu().devices.window.shown()) midiDevicesWindow();
    if (!monitor_) {
        OutputMonitor* monitor = desk_.outputMonitorIfOpen();
        if (monitor && monitor->window.shown()) outputMonitorWindow();
    }
}

int DeskUi::repaintPass() {
    // What the lazy clocks owe is shown as if they had ticked on time.
    HandlerGate::observe();
    buildShownWindows();
    lastPassMs_ = passClock_.elapsed();
    operatorInput_ = false;
    changesPainted_ = Control::changes();
    windowsPending_ = false;
    // Windows that asked to come to the front are raised in the order they
    // asked, so the last one asked for ends up on top.
    std::array<BoundWindow*, 9> windows{main_, playback_, monitor_, refresh_, port_, about_, nameEditor_, patchEditor_, midiDevices_};
    std::stable_sort(windows.begin(), windows.end(), [](BoundWindow* a, BoundWindow* b) {
        return (a ? a->raiseStamp() : 0) < (b ? b->raiseStamp() : 0);
    });
    int applied = 0;
    for (BoundWindow* w : windows) {
        if (w) applied += w->refresh();
    }
    followClocks();
    return applied;
}

void DeskUi::retire(BoundWindow* w) {
    // The model is already gone, and this may run inside one of the window's
    // own event handlers: cut it loose now, delete it later.
    w->detach();
    w->deleteLater();
}

void DeskUi::windowsChanged() {
    windowsPending_ = true;
    PlaybackDesk* playdesk = desk_.playdeskIfOpen();
    if (playback_ && playback_->model() != playdesk) {
        // The next playback desk opens where this one stood (a show load
        // closes and reopens it).
        if (playback_->testAttribute(Qt::WA_WState_Created)) playbackPlace_ = playback_->pos();
        retire(playback_);
        playback_ = nullptr;
    }
    if (!playback_ && playdesk) {
        playback_ = new PlaybackDeskWindow(*playdesk, desk_);
        if (playbackPlace_) playback_->move(*playbackPlace_);
    }

    OutputMonitor* monitor = desk_.outputMonitorIfOpen();
    if (monitor_ && monitor_->model() != monitor) {
        retire(monitor_);
        monitor_ = nullptr;
    }

    if (desk_.ended() && !endedSignalled_) {
        endedSignalled_ = true;
        emit deskEnded();
    }
}

}  // namespace tolmara
