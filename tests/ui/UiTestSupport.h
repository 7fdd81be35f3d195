// SPDX-License-Identifier: Apache-2.0
// The real desk windows over a desk with virtual time, scripted dialogs and a
// frame recorder, plus mouse and key input sent the way Qt delivers it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <vector>

#include "core/Transmitter.h"
#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"
#include "ui/DeskUi.h"

namespace tolmara::uitest {

// The one QApplication of the test program (offscreen unless told otherwise).
QApplication& app();

struct RecordingSink : FrameSink {
    void submit(const FrameJob& job) override { jobs.push_back(job); }
    std::vector<FrameJob> jobs;
};

// Input as the window system would deliver it.
void mousePress(QWidget* w, QPoint at);
void mouseMove(QWidget* w, QPoint at);
void mouseRelease(QWidget* w, QPoint at);
void click(QWidget* w);
void key(QWidget* w, int qtKey, const QString& text = {});
// Printable characters one by one.
void type(QWidget* w, const QString& text);

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override;
};

class DeskWindowsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One repaint pass, then Qt's own pending work (focus, paints).
    void pass();
    // One transmitter tick; the frame that left.
    const FrameJob& tick();

    MainDesk& main() { return desk->mainDesk(); }

    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    RecordingSink sink;
    std::unique_ptr<Desk> desk;
    std::unique_ptr<DeskUi> ui;
};

}  // namespace tolmara::uitest
