// SPDX-License-Identifier: Apache-2.0
// The desk on its DMX line: the line writer, the output the desk reports
// through, and the Desk, with a tap that sees each frame first. DeskProgram
// owns one; tests and benchmarks on virtual time build one alone.
#pragma once

#include <functional>
#include <memory>

#include "core/LineWriter.h"
#include "core/Transmitter.h"
#include "desk/Desk.h"
#include "program/LineOutput.h"

namespace tolmara {

class LineDesk {
public:
    struct Parts {
        Dialogs& dialogs;
        Scheduler& scheduler;
        // Null: a player that is never found.
        MusicPlayer* player = nullptr;
        // Sees every frame just before the line writer takes it.
        FrameSink* frameTap = nullptr;
        // Printer ports; empty: every printer-port frame goes to the
        // virtual interface.
        LineWriter::PortOpener ports = LineWriter::systemPorts();
        VirtualInterface::Options virtualInterface{};
    };
    explicit LineDesk(Parts parts);

    // Called once, right after the first frame was handed to the line.
    std::function<void()> onFirstFrame;
    // Called after every frame was handed to the line (MIDI feedback rides
    // on it rather than waking the desk itself).
    std::function<void()> afterFrame;

    Desk& desk() { return *desk_; }
    LineWriter& writer() { return writer_; }
    LineOutput& output() { return output_; }

private:
    // Passes each frame to the tap, if any, then to the line.
    class Tap : public FrameSink {
    public:
        Tap(LineDesk& owner, FrameSink* tap) : owner_(owner), tap_(tap) {}
        void submit(const FrameJob& job) override;

    private:
        LineDesk& owner_;
        FrameSink* tap_;
        bool first_ = true;
    };

    LineWriter writer_;
    LineOutput output_;
    Tap tap_;
    std::unique_ptr<Desk> desk_;
};

}  // namespace tolmara
