// SPDX-License-Identifier: Apache-2.0
// A desk running on virtual time with scripted dialogs and a sink that keeps
// every frame handed to the line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

namespace tolmara::testing {

class FrameLog : public FrameSink {
public:
    void submit(const FrameJob& job) override { frames.push_back(job); }
    std::vector<FrameJob> frames;
};

class DeskFixture : public ::testing::Test {
protected:
    void SetUp() override {
        desk = std::make_unique<Desk>(dialogs, scheduler, sink);
        desk->start();
    }
    void TearDown() override { desk.reset(); }

    MainDesk& main() { return desk->mainDesk(); }
    PlaybackDesk& play() { return desk->playdesk(); }
    ShowState& state() { return desk->state(); }
    // Runs one transmitter tick's worth of virtual time.
    void tick() { scheduler.advance(main().transmitterClock.interval()); }
    int out(int slot) { return state().dmxFrame[static_cast<size_t>(slot)]; }
    // Types text into level box i as keys, then optionally Enter.
    void type(int box, const std::string& text) {
        for (char c : text) main().levelBoxKey(box, static_cast<unsigned char>(c));
    }
    // The texts of the message boxes shown so far, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& m : dialogs.shown) texts.push_back(m.text);
        return texts;
    }
    // Puts a step's levels straight into the chase memory.
    void storeStep(int bank, int chaser, int step, int level, int channels = kChannels) {
        for (int ch = 0; ch < channels; ++ch) state().chaseLevel(bank, chaser, step, ch) = level;
    }

    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    FrameLog sink;
    std::unique_ptr<Desk> desk;
};

}  // namespace tolmara::testing
