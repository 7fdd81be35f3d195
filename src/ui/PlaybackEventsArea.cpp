// SPDX-License-Identifier: Apache-2.0
// The events area of the playback desk window: the music player's remote
// control, the sync read-outs and the timed events with their editing
// buttons, all bound to the desk's events panel. Its menu holds the events
// list's files.
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <vector>

#include "desk/Desk.h"
#include "events/EventsPanel.h"
#include "ui/PlaybackDeskWindow.h"

namespace tolmara {

namespace {

// A picture button: an icon of the style's own, a tooltip saying what it does.
void picture(QPushButton* b, QStyle::StandardPixmap icon, const QString& tip) {
    // The icon comes from the button's own style, so it follows whatever style the application
    // runs with.
    b->setIcon(b->style()->standardIcon(icon));
    b->setToolTip(tip);
    b->setFixedSize(28, 24);
}

// Double-clicks on a fine button: the first click has already counted; the
// second press is the double-click alone, so the pair moves the time by 50.
class DoubleClickFilter : public QObject {
public:
    // The filter is a child of the object passed as parent. Given the button it watches, it lives
    // exactly as long as that button and needs no delete.
    DoubleClickFilter(QObject* parent, std::function<void()> onDouble) : QObject(parent), onDouble_(std::move(onDouble)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // Qt sends a double-click as press, release, double-click, release. By default a button
        // treats the double-click event as another press, which would end in a second click.
        // Swallowing it here leaves the last release without a press, so the button clicks once
        // and the callback runs once.
        if (e->type() != QEvent::MouseButtonDblClick) return false;
        onDouble_();
        return true;
    }

private:
    std::function<void()> onDouble_;
};

// Enter in the window presses CAPTURE, the window's default button, unless
// a button or a list has the focus. The key still goes on its way, so the
// key display shows it.
class DefaultButtonFilter : public QObject {
public:
    // The window is the parent as well as the one compared against. The filter goes when the
    // window goes, and Qt drops a destroyed filter from the application by itself, so window_
    // needs no guard.
    DefaultButtonFilter(QWidget* window, std::function<void()> press) : QObject(window), window_(window), press_(std::move(press)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Installed on the application, the filter sees the events of every object, including ones
        // that are not widgets. This test has to come before the cast below.
        if (e->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        const auto* key = static_cast<QKeyEvent*>(e);
        // A key press that the focused widget ignores is offered to its parents in turn, and an
        // application filter sees each of those deliveries. Accepting the focused widget alone
        // makes one key press count once. The window test leaves out dialogs, which are windows of
        // their own, and the repeat test makes a held Enter press once.
        if (w->window() != window_ || w != QApplication::focusWidget() || key->isAutoRepeat()) return false;
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QListWidget*>(w)) return false;
        // The press runs before the focused widget gets the key, because filters come ahead of
        // delivery.
        press_();
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> press_;
};

}  // namespace

// Builds the area from top to bottom. Each control is made by a helper that takes its counterpart
// in the events panel, and the lambdas keep a reference to that panel, so the panel must stay
// alive as long as these widgets can send events.
void PlaybackDeskWindow::buildEventsArea() {
    EventsPanel& ev = desk_.events();
    // The cast is unchecked: eventsArea_ must exist and already carry a QVBoxLayout when this
    // method is called.
    auto* v = static_cast<QVBoxLayout*>(eventsArea_->layout());
    v->setSpacing(4);

    // The music player.
    v->addWidget(caption(QStringLiteral("MUSIC PLAYER")));
    auto* player = new QHBoxLayout;
    player->setSpacing(3);
    QPushButton* connect = button(ev.connectButton);
    connect->setFixedWidth(78);
    player->addWidget(connect);
    QPushButton* run = button(ev.runButton);
    run->setFixedWidth(40);
    player->addWidget(run);
    player->addSpacing(4);
    // One row for each picture button, in the order they stand from left to right. A new transport
    // button needs just a row here, and the loop also enters it in the list used for the timecode
    // tooltips.
    const struct {
        Button* b;
        QStyle::StandardPixmap icon;
        const char* tip;
    } transport[] = {
        {&ev.previousButton, QStyle::SP_MediaSkipBackward, "Previous track"},
        {&ev.back5sButton, QStyle::SP_MediaSeekBackward, "Back 5 seconds"},
        {&ev.playButton, QStyle::SP_MediaPlay, "PlayDesk OFF, connect and play"},
        {&ev.pauseButton, QStyle::SP_MediaPause, "Pause"},
        {&ev.stopButton, QStyle::SP_MediaStop, "Stop"},
        {&ev.forward5sButton, QStyle::SP_MediaSeekForward, "Forward 5 seconds"},
        {&ev.nextButton, QStyle::SP_MediaSkipForward, "Next track"},
        {&ev.openButton, QStyle::SP_DialogOpenButton, "Add files to the playlist"},
    };
    std::vector<QPushButton*> playerButtons{connect, run};
    for (const auto& t : transport) {
        QPushButton* b = button(*t.b);
        picture(b, t.icon, QString::fromLatin1(t.tip));
        player->addWidget(b);
        playerButtons.push_back(b);
    }
    player->addStretch(1);
    v->addLayout(player);
    // On timecode the buttons stand disabled and say why; the time the
    // timecode reads takes the place of a song.
    const bool onTimecode = desk_.musicPlayer().isTimecode();
    if (onTimecode) {
        // This has to come after the loop above, since picture() sets a tooltip of its own and
        // would replace the reason.
        const QString why = QString::fromLatin1(EventsPanel::kTimecodeButtonTip);
        for (QPushButton* b : playerButtons) b->setToolTip(why);
    }
    QLineEdit* timecode = textBox(ev.timecodeText);
    // A box without focus is passed over by Tab and by clicks, so the read-out cannot take the
    // keyboard from the control in use.
    timecode->setFocusPolicy(Qt::NoFocus);
    timecode->setToolTip(QStringLiteral("The timecode the events follow: input, time, frame rate"));
    // A fixed-width face keeps the digits in place while the time runs. The font is copied,
    // changed and set again because font() gives read-only access.
    QFont mono = timecode->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setBold(true);
    timecode->setFont(mono);
    v->addWidget(timecode);

    QLineEdit* status = textBox(ev.nextlabel);
    status->setFocusPolicy(Qt::NoFocus);
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    v->addWidget(status);

    auto* readouts = new QHBoxLayout;
    readouts->setSpacing(4);
    readouts->addWidget(new QLabel(QStringLiteral("Song")));
    QLineEdit* song = textBox(ev.songtext);
    song->setFixedWidth(36);
    readouts->addWidget(song);
    readouts->addWidget(new QLabel(QStringLiteral("Time")));
    QLineEdit* time = textBox(ev.timetext);
    time->setFixedWidth(70);
    readouts->addWidget(time);
    QLineEdit* accuracy = textBox(ev.accuracyLabel);
    readouts->addWidget(accuracy, 1);
    v->addLayout(readouts);

    auto* sync = new QHBoxLayout;
    sync->addWidget(new QLabel(QStringLiteral("Sync")));
    QScrollBar* syncBar = scrollBar(ev.syncTimeBar, Qt::Horizontal);
    syncBar->setToolTip(QStringLiteral("How often the desk asks the player where the music is"));
    sync->addWidget(syncBar, 1);
    QLineEdit* syncText = textBox(ev.syncLabel);
    syncText->setFixedWidth(64);
    sync->addWidget(syncText);
    v->addLayout(sync);

    // The events and the actions they run.
    v->addWidget(caption(QStringLiteral("EVENTS")));
    auto* lists = new QHBoxLayout;
    QListWidget* events = listBox(ev.eventslist, [&ev] { ev.eventsListDoubleClicked(); });
    events->setFixedWidth(110);
    events->setToolTip(onTimecode ? QStringLiteral("Double-click an event to run its action (timecode cannot be cued)")
                                  : QStringLiteral("Double-click an event to cue the player to it"));
    lists->addWidget(events);
    QListWidget* actions = listBox(ev.presetlist);
    // Items fill a column downwards and wrap into the next one. With cells 16 high in a box of
    // 210, at most 13 actions stand in a column, and three columns take 3 x 86 = 258 pixels of
    // width.
    actions->setFlow(QListView::TopToBottom);
    actions->setWrapping(true);
    // Adjust lays the items out again when the list changes size; otherwise the columns would keep
    // their first wrapping.
    actions->setResizeMode(QListView::Adjust);
    actions->setUniformItemSizes(true);
    // Three columns of actions side by side, each wide enough for its text.
    actions->setGridSize(QSize(86, 16));
    lists->addWidget(actions, 1);
    // A layout has no fixed height of its own, so the two lists are put in a plain widget that can
    // have one.
    auto* listBoxes = new QWidget;
    listBoxes->setLayout(lists);
    listBoxes->setFixedHeight(210);
    // Set as a widget's own layout, this one would get the style's margins and sit indented
    // against the rows around it.
    lists->setContentsMargins(0, 0, 0, 0);
    v->addWidget(listBoxes);

    auto* fine = new QHBoxLayout;
    fine->setSpacing(3);
    QLineEdit* fineTime = textBox(ev.finetime);
    fineTime->setFixedWidth(90);
    fine->addWidget(fineTime);
    QPushButton* down = button(ev.fineDownButton);
    picture(down, QStyle::SP_ArrowDown, QStringLiteral("5 ms earlier (double-click: 50)"));
    // The filter keeps the double-click from the button, so the panel's handler is called from
    // here, inside input(). The button is the filter's parent and deletes it.
    down->installEventFilter(new DoubleClickFilter(down, [this, &ev] { input([&ev] { ev.fineDownDoubleClicked(); }); }));
    fine->addWidget(down);
    QPushButton* up = button(ev.fineUpButton);
    picture(up, QStyle::SP_ArrowUp, QStringLiteral("5 ms later (double-click: 50)"));
    up->installEventFilter(new DoubleClickFilter(up, [this, &ev] { input([&ev] { ev.fineUpDoubleClicked(); }); }));
    fine->addWidget(up);
    fine->addSpacing(8);
    QPushButton* onOff = button(ev.onOffButton);
    onOff->setToolTip(QStringLiteral("On: CAPTURE also runs the action at once"));
    onOff->setFixedWidth(40);
    fine->addWidget(onOff);
    fine->addStretch(1);
    v->addLayout(fine);

    auto* editing = new QGridLayout;
    editing->setHorizontalSpacing(3);
    editing->setVerticalSpacing(3);
    QPushButton* capture = button(ev.captureButton);
    editing->addWidget(capture, 0, 0);
    editing->addWidget(button(ev.addLikeNewButton), 0, 1);
    editing->addWidget(button(ev.changeButton), 0, 2);
    editing->addWidget(button(ev.applyTimeButton), 1, 0);
    editing->addWidget(button(ev.timeFromListButton), 1, 1);
    editing->addWidget(button(ev.deleteButton), 1, 2);
    v->addLayout(editing);

    QLineEdit* label = textBox(ev.eventlabel);
    label->setFocusPolicy(Qt::NoFocus);
    v->addWidget(label);
    v->addStretch(1);
    // Together with the timecode and label boxes, which are set where they are made, this takes
    // every text box of the area out of the focus order.
    for (QLineEdit* box : {status, song, time, accuracy, syncText, fineTime}) box->setFocusPolicy(Qt::NoFocus);

    // The events list's files.
    QMenu* files = menuBar()->addMenu(QStringLiteral("E&vents"));
    menuItem(ev.loadEventsItem, files);
    menuItem(ev.saveEventsItem, files);
    menuItem(ev.extractEventsItem, files);
    menuItem(ev.clearEventsItem, files);

    // The filter goes on the application because Enter is delivered to whichever widget has the
    // focus, and one that accepts the key would never pass it up to the window. It clicks the
    // panel's capture button rather than the widget.
    qApp->installEventFilter(new DefaultButtonFilter(this, [this, &ev] { input([&ev] { ev.captureButton.click(); }); }));
}

}  // namespace tolmara
