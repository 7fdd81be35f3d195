// SPDX-License-Identifier: Apache-2.0
#include "ui/BoundWindow.h"

#include <QToolBar>

#include "desk/Desk.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QKeyEvent>

namespace tolmara {

BoundWindow::BoundWindow(WindowState& state, QWidget* parent)
    : QMainWindow(parent), state_(&state), window_(std::make_unique<WindowBinding>(state, this)) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
}

BoundWindow::~BoundWindow() = default;

int BoundWindow::refresh() {
    if (!attached_) return 0;
    int applied = 0;
    // A hidden or minimised window catches up when it is shown again: its
    // controls come first, so it never appears with stale contents, and
    // meanwhile it costs nothing (the mixer writes the main desk's fader
    // bands on every frame).
    if (state_->shown() && !state_->minimised()) {
        for (Watch& w : watches_) {
            const std::uint64_t r = w.control->revision();
            if (r == w.seen) continue;
            w.seen = r;
            w.binding->apply();
            ++applied;
        }
    }
    if (const std::uint64_t r = state_->revision(); r != windowSeen_) {
        windowSeen_ = r;
        window_->apply();
        ++applied;
    }
    return applied;
}

void BoundWindow::detach() {
    attached_ = false;
    watches_.clear();
    bindings_.clear();
    window_.reset();
    state_ = nullptr;
    hide();
}

namespace {

// The height of a title bar and frame until the window system tells.
constexpr int kFrameAllowance = 30;

}  // namespace

QRect BoundWindow::keptOn(const QRect& frame, const QRect& screen) {
    QRect r = frame;
    if (r.right() > screen.right()) r.moveRight(screen.right());
    if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
    if (r.left() < screen.left()) r.moveLeft(screen.left());
    if (r.top() < screen.top()) r.moveTop(screen.top());
    return r;
}

QRect BoundWindow::placedOver(const QRect& opener, const QSize& frame, const QRect& screen) {
    QRect r(QPoint(0, 0), frame);
    r.moveCenter(opener.center());
    return keptOn(r, screen);
}

QWidget* BoundWindow::deskParentWindow() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    // No window of the desk is active (another program is): the desk
    // window that asked to come to the front last.
    BoundWindow* best = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* b = qobject_cast<BoundWindow*>(w);
        if (!b || !b->isVisible() || b->isMinimized()) continue;
        if (!best || b->raiseStamp() > best->raiseStamp()) best = b;
    }
    return best;
}

void BoundWindow::setVisible(bool visible) {
    if (visible && !isVisible()) prepareOpening();
    QMainWindow::setVisible(visible);
}

void BoundWindow::prepareOpening() {
    // Focus starts on the background: keys typed before the operator picks
    // a box go into no text. A click on the background returns it there.
    QWidget* holder = centralWidget() ? centralWidget() : this;
    holder->setFocusPolicy(Qt::ClickFocus);
    holder->setFocus(Qt::OtherFocusReason);

    QWidget* opener = dialog_ ? deskParentWindow() : nullptr;
    if (opener == this) opener = nullptr;
    QScreen* screen = opener ? opener->screen() : this->screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // The frame's size: the opener's frame shows what the window system adds.
    QSize frame = size() + QSize(0, kFrameAllowance);
    if (opener && opener->isVisible()) {
        const QSize extra = opener->frameGeometry().size() - opener->size();
        if (extra.height() > 0) frame = size() + extra;
    }
    if (opener) {
        // In front of the opener for as long as both are open.
        create();
        if (windowHandle()) windowHandle()->setTransientParent(staysInFront_ ? opener->windowHandle() : nullptr);
        move(placedOver(opener->frameGeometry(), frame, available).topLeft());
    } else if (testAttribute(Qt::WA_Moved)) {
        // A window placed before (the playback desk reopened) stays on screen.
        move(keptOn(QRect(pos(), frame), available).topLeft());
    }
}

void BoundWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (!attached_) return;
    // A backup desk may still be closed.
    const bool* held = std::exchange(inputHeld, nullptr);
    closeRequested();
    inputHeld = held;
}

void BoundWindow::addBackupBanner(BackupBanner& banner) {
    if (!banner.shown) return;
    auto* bar = new QToolBar(this);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setObjectName(QStringLiteral("backupBanner"));
    // Black on signal orange: seen from across a dark room, and like no other
    // colour of the desk.
    bar->setStyleSheet(QStringLiteral("QToolBar#backupBanner { background: #ff6a00; border: 0; padding: 3px; }"
                                      "QToolBar#backupBanner QLineEdit { background: #ff6a00; color: black; border: 0;"
                                      " font-weight: bold; font-size: 13pt; }"
                                      "QToolBar#backupBanner QPushButton { background: black; color: #ff6a00;"
                                      " font-weight: bold; font-size: 12pt; padding: 3px 14px; }"));
    QLineEdit* text = textBox(banner.text);
    text->setReadOnly(true);
    text->setFocusPolicy(Qt::NoFocus);
    text->setMinimumWidth(420);
    bar->addWidget(text);
    auto* takeOver = new QPushButton(toQString(banner.takeOverButton.caption()));
    takeOver->setToolTip(QStringLiteral("Stop following the main desk: this desk plays the show from now on"));
    // Acts while every other control is held.
    connect(takeOver, &QPushButton::clicked, this, [&banner] {
        HandlerGate::Scope handler;
        banner.takeOverButton.click();
    });
    bar->addWidget(takeOver);
    addToolBar(Qt::TopToolBarArea, bar);
}

void BoundWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || !attached_) return;
    // Minimised or restored from the title bar: the model follows.
    WindowState* s = state_;
    if (isMinimized()) input([s] { s->minimise(); });
    else input([s] { s->restore(); });
}

void BoundWindow::keyPressEvent(QKeyEvent* e) {
    if (closeOnEscape_ && e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        if (attached_) closeRequested();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

QPushButton* BoundWindow::button(Button& b) {
    auto* w = new QPushButton;
    w->setAutoDefault(false);
    bind<ButtonBinding>(b, w);
    connect(w, &QPushButton::clicked, this, [this, &b] {
        if (!picked(b)) input([&b] { b.click(); });
    });
    return w;
}

LampWidget* BoundWindow::lamp(Lamp& l) {
    auto* w = new LampWidget;
    bind<LampBinding>(l, w);
    return w;
}

QLineEdit* BoundWindow::textBox(TextBox& t) {
    auto* w = new QLineEdit;
    auto& binding = bind<TextBinding>(t, w, TextEditing::Native);
    connect(w, &QLineEdit::textEdited, this, [this, &t, &binding](const QString& s) {
        input(binding, [&t, &s] { t.setText(s.toStdString()); });
    });
    return w;
}

ModelKeysLineEdit* BoundWindow::modelKeysBox(TextBox& t, Binding** binding) {
    auto* w = new ModelKeysLineEdit;
    auto& b = bind<TextBinding>(t, w, TextEditing::ModelKeys);
    if (binding) *binding = &b;
    connect(w, &ModelKeysLineEdit::selectRequested, this,
            [this, &t, &b](int start, int length) { input(b, [&] { t.select(start, length); }); });
    connect(w, &ModelKeysLineEdit::deleteRequested, this, [this, &t, &b] {
        input(b, [&t] {
            // Delete is not a typed character: the box edits without its key handler.
            std::string s = t.text();
            const auto start = static_cast<size_t>(t.selStart());
            if (start >= s.size()) return;
            s.erase(start, t.selLength() > 0 ? static_cast<size_t>(t.selLength()) : 1);
            t.setText(std::move(s));
            t.select(static_cast<int>(start), 0);
        });
    });
    return w;
}

FaderWidget* BoundWindow::fader(Fader& f, Qt::Orientation o, bool band) {
    auto* w = new FaderWidget(o, band);
    auto& binding = bind<FaderBinding>(f, w);
    // Picked for Learn: the fader stays where the desk has it.
    const auto pick = [this, &f, &binding] {
        if (!picked(f)) return false;
        binding.apply();
        return true;
    };
    connect(w, &FaderWidget::dragged, this, [this, &f, pick](int v) {
        if (!pick()) input([&f, v] { f.dragTo(v); });
    });
    connect(w, &FaderWidget::released, this, [this, &f, pick] {
        if (!pick()) input([&f] { f.release(); });
    });
    connect(w, &FaderWidget::stepped, this, [this, &f, pick](int v) {
        if (!pick()) input([&f, v] { f.setValue(v); });
    });
    return w;
}

QScrollBar* BoundWindow::scrollBar(Fader& f, Qt::Orientation o) {
    auto* w = new QScrollBar(o);
    auto& binding = bind<ScrollBinding>(f, w);
    connect(w, &QScrollBar::valueChanged, this, [this, &f, &binding, w](int v) {
        if (picked(f)) {
            binding.apply();
            return;
        }
        if (w->isSliderDown()) input(binding, [&f, v] { f.dragTo(v); });
        else input(binding, [&f, v] { f.setValue(v); });
    });
    connect(w, &QScrollBar::sliderReleased, this, [this, &f, &binding] { input(binding, [&f] { f.release(); }); });
    return w;
}

QRadioButton* BoundWindow::option(OptionButton& o) {
    auto* w = new QRadioButton;
    // The window model keeps its group exclusive.
    w->setAutoExclusive(false);
    auto& binding = bind<OptionBinding>(o, w);
    connect(w, &QRadioButton::clicked, this, [this, &o, &binding] { input(binding, [&o] { o.click(); }); });
    return w;
}

QAction* BoundWindow::menuItem(MenuItem& m, QWidget* menuOrBar) {
    auto* a = new QAction(toQString(m.caption()), menuOrBar);
    menuOrBar->addAction(a);
    auto& binding = bind<MenuBinding>(m, a);
    connect(a, &QAction::triggered, this, [this, &m, &binding] { input(binding, [&m] { m.click(); }); });
    return a;
}

QMenu* BoundWindow::editMenu(MenuItem& undo, MenuItem& redo) {
    auto* menu = new QMenu(QStringLiteral("&Edit"), this);
    const auto add = [this, menu](MenuItem& item, const QList<QKeySequence>& keys, bool isUndo) {
        auto* a = new QAction(toQString(item.caption()), menu);
        menu->addAction(a);
        auto& binding = bind<MenuBinding>(item, a);
        a->setShortcuts(keys);
        connect(a, &QAction::triggered, this, [this, &item, &binding, isUndo] {
            // A text box with the focus keeps its own undo: Ctrl+Z and
            // Ctrl+Shift+Z never get here from one, and Ctrl+Y (or the
            // menu) then works on the box's typing too.
            if (auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget()); box && !box->isReadOnly()) {
                if (isUndo) box->undo();
                else box->redo();
                return;
            }
            input(binding, [&item] { item.click(); });
        });
    };
    add(undo, {QKeySequence(Qt::CTRL | Qt::Key_Z)}, true);
    add(redo, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}, false);
    return menu;
}

QListWidget* BoundWindow::listBox(ListBox& l, std::function<void()> onDoubleClick) {
    auto* w = new QListWidget;
    auto& binding = bind<ListBinding>(l, w);
    // A press moves the current row first (so do keys) and that is the
    // click; a click on the line that was already current is one too.
    auto rowMoved = std::make_shared<bool>(false);
    auto pressMovedRow = std::make_shared<bool>(false);
    connect(w, &QListWidget::currentRowChanged, this, [this, &l, &binding, rowMoved](int row) {
        *rowMoved = true;
        input(binding, [&l, row] {
            l.setListIndex(row);
            if (l.onClick) l.onClick();
        });
    });
    connect(w, &QListWidget::itemPressed, this, [rowMoved, pressMovedRow](QListWidgetItem*) {
        *pressMovedRow = std::exchange(*rowMoved, false);
    });
    connect(w, &QListWidget::itemClicked, this, [this, &l, &binding, w, pressMovedRow](QListWidgetItem*) {
        if (std::exchange(*pressMovedRow, false)) return;
        const int row = w->currentRow();
        input(binding, [&l, row] {
            l.setListIndex(row);
            if (l.onClick) l.onClick();
        });
    });
    connect(w, &QListWidget::itemDoubleClicked, this, [this, &binding, onDoubleClick](QListWidgetItem*) {
        if (onDoubleClick) input(binding, onDoubleClick);
    });
    return w;
}

QProgressBar* BoundWindow::progress(ProgressBar& p) {
    auto* w = new FlatProgressBar;
    bind<ProgressBinding>(p, w);
    return w;
}

QLabel* BoundWindow::caption(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QHBoxLayout* BoundWindow::okCancelRow(Button& ok, Button& cancel) {
    auto* row = new QHBoxLayout;
    QPushButton* okButton = button(ok);
    okButton->setDefault(true);
    row->addWidget(okButton);
    row->addWidget(button(cancel));
    row->addStretch(1);
    return row;
}

void BoundWindow::fixSize() {
    if (centralWidget() && centralWidget()->layout()) centralWidget()->layout()->activate();
    adjustSize();
    setFixedSize(sizeHint());
}

}  // namespace tolmara
