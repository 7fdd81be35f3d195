// SPDX-License-Identifier: Apache-2.0
// Custom-painted widgets of the desk: faders with a level band, lamps, the
// output monitor's grid and the channel level box. Each one paints from the
// state its binding last gave it and reports user input as signals; none of
// them reads a model control itself.
#pragma once

#include <QLineEdit>
#include <QProgressBar>
#include <QWidget>
#include <array>

#include "platform/Controls.h"

namespace tolmara {

inline QColor toQColor(Rgb c) { return QColor(c.r, c.g, c.b); }

// A fader or trackbar. Positions grow downwards (vertical) or to the right
// (horizontal), so a channel fader's position 0 (full) sits at the top.
class FaderWidget : public QWidget {
    Q_OBJECT
public:
    struct State {
        int min = 0, max = 255, value = 0;
        int selStart = 255, selLength = 0;
        int largeChange = 5, smallChange = 1;
        int tickEvery = 0;  // tick marks on both sides; 0 = none
        Rgb back = colours::buttonFace;
        friend bool operator==(const State&, const State&) = default;
    };

    // showBand draws the selection band.
    FaderWidget(Qt::Orientation orientation, bool showBand, QWidget* parent = nullptr);

    // Repaints only when something visible differs.
    void setState(const State& s);
    const State& state() const { return state_; }
    Qt::Orientation orientation() const { return orientation_; }

    // Centre of the thumb for a value, along the fader's axis, in pixels.
    int valueToPixel(int v) const;
    int pixelToValue(int px) const;
    QRect thumbRect() const;

    QSize sizeHint() const override;

signals:
    // The thumb is being dragged to value.
    void dragged(int value);
    // The thumb was let go after a drag.
    void released();
    // A click on the track, a key or the wheel moved the fader to value.
    void stepped(int value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    int axisLength() const;
    int along(const QPoint& p) const;
    int clamp(int v) const;
    void step(int delta);

    static constexpr int kThumb = 10;  // thumb thickness along the axis

    Qt::Orientation orientation_;
    bool showBand_;
    State state_;
    bool dragging_ = false;
    int grabOffset_ = 0;
    int lastDragged_ = 0;
};

// A coloured indicator (a picture box used as a lamp).
class LampWidget : public QWidget {
    Q_OBJECT
public:
    explicit LampWidget(QWidget* parent = nullptr);
    void setColour(Rgb c);
    Rgb colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Rgb colour_ = colours::idleLamp;
};

// The output monitor's 16 x 16 cells with their row and column headers,
// painted by one widget so that a changed cell repaints only its own square.
class CellGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCells = 256;
    static constexpr int kCellW = 36, kCellH = 19, kHeaderW = 36, kHeaderH = 19;

    struct Cell {
        int number = 0;
        Rgb back = colours::black;
    };

    CellGrid(Rgb cellText, Rgb headerBack, Rgb headerText, QWidget* parent = nullptr);
    void setCell(int index, int number, Rgb back);
    const Cell& cell(int index) const { return cells_[static_cast<size_t>(index)]; }
    QRect cellRect(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::array<Cell, kCells> cells_{};
    QColor cellText_, headerBack_, headerText_;
    QFont font_;
};

// A text box whose editing is done by its model: keys are reported, not
// inserted, and the box shows the text and selection it is given.
class ModelKeysLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ModelKeysLineEdit(QWidget* parent = nullptr);

signals:
    // A typed character code: 13 Enter, 8 Backspace, 27 Escape, else 32..126.
    void keyTyped(int key);
    // Caret moves and Delete, which the box's key handler never sees.
    void selectRequested(int start, int length);
    void deleteRequested();
    void clickedBox();
    void focusGained();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
};

// A progress bar painted flat and opaque: player 1's crossfade moves it up to
// 200 times a second, and the style's own bar (gradients, a see-through
// frame that repaints what lies behind it) cost more than the rest of the
// playback desk's repainting together.
class FlatProgressBar : public QProgressBar {
public:
    FlatProgressBar();

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace tolmara
