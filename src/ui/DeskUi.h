// SPDX-License-Identifier: Apache-2.0
// The desk's window layer: one widget window per window model, created and
// destroyed as the desk creates and destroys its windows, and one repaint
// pass over the windows that exist after handlers have run, at most at
// display rate. An idle desk wakes only for its own clocks.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <cstdint>
#include <optional>

namespace tolmara {

class AboutWindow;
class BoundWindow;
class Desk;
class MainDeskWindow;
class NameEditorWindow;
class PatchEditorWindow;
class OutputMonitorWindow;
class PlaybackDeskWindow;
class MidiDevicesWindow;
class PortWindow;
class RefreshRateWindow;

class DeskUi : public QObject {
    Q_OBJECT
public:
    static constexpr int kRepaintIntervalMs = 16;       // after operator input
    static constexpr int kClockRepaintIntervalMs = 40;  // after clock ticks only

    // autoRepaint false leaves the repaint pass to the caller (tests).
    explicit DeskUi(Desk& desk, bool autoRepaint = true, QObject* parent = nullptr);
    ~DeskUi() override;
    DeskUi(const DeskUi&) = delete;
    DeskUi& operator=(const DeskUi&) = delete;

    // One pass: every binding whose control moved is applied. Returns how
    // many were.
    int repaintPass();
    // Asks for a pass within one display interval.
    void requestPass();

    MainDeskWindow* mainWindow() const { return main_; }
    PlaybackDeskWindow* playbackWindow() const { return playback_; }
    // The other windows are built when first shown (or asked for here): at
    // start-up only the main desk and the playback desk are.
    OutputMonitorWindow* outputMonitorWindow();
    RefreshRateWindow* refreshRateWindow();
    PortWindow* portWindow();
    AboutWindow* aboutWindow();
    PatchEditorWindow* patchEditorWindow();
    MidiDevicesWindow* midiDevicesWindow();

protected:
    // Esc leaves MIDI Learn, whichever desk window has the keyboard.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The main window closed and the program should end.
    void deskEnded();

private:
    void windowsChanged();
    void followClocks();
    // Builds the windows whose models are shown but that have no widgets yet.
    void buildShownWindows();
    NameEditorWindow* nameEditorWindow();
    static void retire(BoundWindow* w);

    Desk& desk_;
    QTimer repaint_;
    MainDeskWindow* main_ = nullptr;
    PlaybackDeskWindow* playback_ = nullptr;
    OutputMonitorWindow* monitor_ = nullptr;
    RefreshRateWindow* refresh_ = nullptr;
    PortWindow* port_ = nullptr;
    AboutWindow* about_ = nullptr;
    NameEditorWindow* nameEditor_ = nullptr;
    PatchEditorWindow* patchEditor_ = nullptr;
    MidiDevicesWindow* midiDevices_ = nullptr;
    bool endedSignalled_ = false;
    std::optional<QPoint> playbackPlace_;
    bool autoRepaint_ = true;
    // What the last repaint pass saw: the control change count, and whether
    // windows came or went since.
    std::uint64_t changesPainted_ = ~std::uint64_t{0};
    QElapsedTimer passClock_;
    qint64 lastPassMs_ = -1000;
    bool operatorInput_ = false;  // since the last pass
    bool windowsPending_ = true;
};

}  // namespace tolmara
