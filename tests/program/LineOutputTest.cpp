// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "desk/Desk.h"
#include "program/LineOutput.h"
#include "program/OutputSettings.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;

namespace {

// A desk on the real line writer whose printer ports fail to open with errnum.
struct PortFailure {
    explicit PortFailure(int errnum)
        : writer([errnum](std::uint16_t base, PpdevError& e) -> std::unique_ptr<PpdevPort> {
              e.message = "The printer port at " + std::to_string(base) + " could not be opened";
              e.errnum = errnum;
              return nullptr;
          }),
          output(writer),
          desk(dialogs, scheduler, output, &output) {
        desk.start();
    }
    // One transmitter tick, with the frame on the line before the next.
    void tick() {
        scheduler.advance(70);
        writer.flush();
    }
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    LineWriter writer;
    LineOutput output;
    Desk desk;
};

}  // namespace

TEST(LineOutput, AMissingPortAtStartUpGoesQuietlyToTheVirtualInterface) {
    PortFailure f(ENOENT);
    for (int i = 0; i < 3; ++i) f.tick();
    EXPECT_TRUE(f.dialogs.shown.empty());
    EXPECT_EQ(f.writer.currentTarget(), LineWriter::kVirtualTarget);
    EXPECT_GE(f.writer.virtualInterface().framesDecoded(), 1u);
}

// Where a port cannot be opened the port dialog marks the virtual interface
// that takes the frames, not the port; choosing the port again marks it
// until the retry fails too.
TEST(LineOutput, ThePortDialogMarksTheVirtualInterfaceStandingInForAMissingPort) {
    PortFailure f(ENOENT);
    f.tick();
    f.desk.mainDesk().portItem.click();
    PortDialog& d = f.desk.portDialog();
    EXPECT_TRUE(d.virtualOption.value());
    EXPECT_FALSE(d.lpt1Option.value());
    EXPECT_NE(d.status.text().find("virtual interface"), std::string::npos);

    d.lpt1Option.click();
    EXPECT_TRUE(d.lpt1Option.value()) << "the choice shows until the port has been tried";
    f.tick();
    f.tick();
    EXPECT_TRUE(d.virtualOption.value());
    EXPECT_FALSE(d.lpt1Option.value());

    d.virtualOption.click();
    f.tick();
    EXPECT_EQ(f.output.currentChoice(), (OutputChoice{OutputChoice::Kind::Virtual}));
    EXPECT_TRUE(d.virtualOption.value());
}

TEST(LineOutput, ChoosingAPortThatCannotOpenIsReportedOnceAndFramesKeepFlowing) {
    PortFailure f(ENOENT);
    f.tick();
    f.desk.mainDesk().portItem.click();
    f.desk.portDialog().lpt2Option.click();
    for (int i = 0; i < 3; ++i) f.tick();
    f.tick();
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_NE(f.dialogs.shown[0].text.find("could not be opened"), std::string::npos);
    EXPECT_EQ(f.dialogs.shown[0].icon, MsgIcon::Warning);
    EXPECT_EQ(f.writer.virtualInterface().lastFrame().portAddress, 632);
    EXPECT_NE(f.desk.portDialog().status.text().find("virtual interface"), std::string::npos);
    // Choosing again retries, and a failure is reported again.
    f.desk.portDialog().lpt2Option.click();
    for (int i = 0; i < 3; ++i) f.tick();
    EXPECT_EQ(f.dialogs.shown.size(), 2u);
}

TEST(LineOutput, ABusyPortIsReportedEvenAtStartUp) {
    PortFailure f(EBUSY);
    for (int i = 0; i < 3; ++i) f.tick();
    EXPECT_EQ(f.dialogs.shown.size(), 1u);
}

namespace {

// A desk on the real line writer whose OLA route reaches a fake olad, with
// its output choice kept in a settings file of its own.
struct OlaDesk {
    OlaDesk()
        : writer(nullptr, nullptr, VirtualInterface::Options{false, {}}, daemon.links(),
                 [this] { return OlaOutput::Clock::time_point{} + std::chrono::milliseconds(clockMs.load()); }),
          output(writer),
          desk(dialogs, scheduler, output, &output) {
        char name[] = "/tmp/tolmara-desk-XXXXXX";
        if (::mkdtemp(name) != nullptr) folder = name;
        settingsPath = outputSettingsPath(folder.c_str(), nullptr);
        desk.rememberOutputIn(settingsPath);
        desk.start();
    }
    ~OlaDesk() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    // One transmitter tick, with the frame on the line before the next.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            scheduler.advance(70);
            writer.flush();
            clockMs += 70;
        }
    }
    PortDialog& dialog() { return desk.portDialog(); }
    void chooseOla(const std::string& universe) {
        dialog().olaUniverseText.setText(universe);
        dialog().olaOption.click();
    }

    FakeOlaDaemon daemon;
    std::atomic<long long> clockMs{0};
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    LineWriter writer;
    LineOutput output;
    Desk desk;
    std::string folder, settingsPath;
};

}  // namespace

TEST(OlaChoice, FramesGoToTheChosenUniverseAndTheShowKeepsItsPort) {
    OlaDesk f;
    ASSERT_FALSE(f.folder.empty());
    f.desk.mainDesk().setChannelLevel(0, 200);
    f.desk.mainDesk().setChannelLevel(63, 70);
    f.desk.state().patchTable[9] = 1;  // channel 1 also on slot 9, DMX address 10
    f.desk.mainDesk().portItem.click();
    f.dialog().lpt2Option.click();
    f.chooseOla("3");
    f.tick(2);

    EXPECT_EQ(f.writer.route(), (OutputRoute{OutputRoute::Kind::Ola, 3}));
    EXPECT_EQ(f.desk.state().portAddress, 632) << "the show's port stays as chosen before";
    const auto got = f.daemon.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().universe, 3u);
    ASSERT_EQ(got.back().channels.size(), 256u);
    // Channel c of the universe carries slot c - 1, DMX address c.
    for (size_t c = 1; c <= 256; ++c) EXPECT_EQ(got.back().channels[c - 1], f.desk.state().dmxFrame[c - 1]) << c;
    EXPECT_EQ(got.back().channels[0], 200);  // the start-up patch: desk channel 1 on OLA channel 1
    EXPECT_EQ(got.back().channels[9], 200);  // slot 9 is channel 10
    EXPECT_EQ(got.back().channels[63], 70);  // desk channel 64 on OLA channel 64
    EXPECT_EQ(std::count(got.back().channels.begin(), got.back().channels.end(), 200), 2);
    EXPECT_EQ(f.dialog().status.text().rfind("Sending to: OLA universe 3, priority 100 (", 0), 0u) << f.dialog().status.text();
    EXPECT_EQ(f.desk.mainDesk().outputTargetText.text().rfind("OLA universe 3", 0), 0u);
    EXPECT_TRUE(f.dialogs.shown.empty());

    // Kept for the next start, and shown again when the dialog reopens.
    EXPECT_EQ(readOutputSettings(f.settingsPath).choice, (OutputChoice{OutputChoice::Kind::Ola, 3}));
    f.dialog().close();
    f.desk.mainDesk().portItem.click();
    EXPECT_TRUE(f.dialog().olaOption.value());
    EXPECT_FALSE(f.dialog().lpt2Option.value());
    EXPECT_EQ(f.dialog().olaUniverseText.text(), "3");

    // Back to a printer port: the route and the file follow, olad hears no more.
    f.dialog().lpt1Option.click();
    const auto before = f.daemon.received().size();
    f.tick(2);
    EXPECT_EQ(f.daemon.received().size(), before);
    EXPECT_EQ(f.writer.route().kind, OutputRoute::Kind::Printer);
    EXPECT_EQ(f.desk.state().portAddress, 888);
    EXPECT_EQ(readOutputSettings(f.settingsPath).choice, (OutputChoice{OutputChoice::Kind::Lpt1}));
}

TEST(OlaChoice, WithThe256AddressOptionOffSixtyFourChannelsGoOut) {
    OlaDesk f;
    for (int ch = 0; ch < kChannels; ++ch) f.desk.mainDesk().setChannelLevel(ch, ch + 1);
    f.desk.state().patchTable[64] = 5;    // DMX address 65: sent on the printer port, not to OLA
    f.desk.state().patchTable[100] = 7;   // beyond the 64 addresses
    f.desk.mainDesk().channels256Item.click();
    ASSERT_EQ(f.desk.state().dmxChannelCount, 64);
    f.desk.mainDesk().portItem.click();
    f.chooseOla("2");
    f.tick(2);

    const auto got = f.daemon.received();
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back().channels.size(), 64u);
    for (size_t c = 1; c <= 64; ++c) {
        EXPECT_EQ(got.back().channels[c - 1], static_cast<std::uint8_t>(c)) << "desk channel " << c;
    }

    f.desk.mainDesk().channels256Item.click();  // back on: 256 channels again
    f.tick();
    ASSERT_EQ(f.daemon.received().back().channels.size(), 256u);
    EXPECT_EQ(f.daemon.received().back().channels[64], 5);
    EXPECT_EQ(f.daemon.received().back().channels[100], 7);
}

TEST(OlaChoice, OlaAwayIsSaidOnceFramesGoVirtualAndOlaIsTakenBackByItself) {
    OlaDesk f;
    f.daemon.setUp(false);
    f.desk.mainDesk().portItem.click();
    f.chooseOla("1");
    f.tick(5);
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_NE(f.dialogs.shown[0].text.find("OLA is not running"), std::string::npos) << f.dialogs.shown[0].text;
    EXPECT_EQ(f.dialog().status.text().rfind("Sending to: virtual interface", 0), 0u) << f.dialog().status.text();
    EXPECT_GE(f.writer.virtualInterface().framesDecoded(), 5u);

    f.daemon.setUp(true);  // olad returns: within the second's reconnect
    f.tick(16);
    EXPECT_EQ(f.dialog().status.text().rfind("Sending to: OLA universe 1, priority 100 (", 0), 0u) << f.dialog().status.text();
    f.tick(15);  // the main desk's line is refreshed once a second
    EXPECT_EQ(f.desk.mainDesk().outputTargetText.text().rfind("OLA universe 1", 0), 0u);
    EXPECT_EQ(f.dialogs.shown.size(), 1u);

    f.daemon.setUp(false);  // gone mid-show: a new outage, one more message
    f.tick(20);
    EXPECT_EQ(f.dialogs.shown.size(), 2u);
    EXPECT_EQ(f.dialog().status.text().rfind("Sending to: virtual interface", 0), 0u);
    f.daemon.setUp(true);
    f.tick(16);
    EXPECT_EQ(f.dialog().status.text().rfind("Sending to: OLA universe 1", 0), 0u);
    EXPECT_EQ(f.dialogs.shown.size(), 2u);
}

TEST(OlaChoice, ASettingsFileThatCannotBeSavedIsSaidAndTheChoiceStillApplies) {
    OlaDesk f;
    const std::string blocker = f.folder + "/not-a-folder";
    std::ofstream(blocker) << "x";
    f.desk.rememberOutputIn(blocker + "/tolmara/output.conf");
    f.desk.mainDesk().portItem.click();
    f.chooseOla("9");
    f.tick();
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_NE(f.dialogs.shown[0].text.find("could not be saved"), std::string::npos) << f.dialogs.shown[0].text;
    EXPECT_EQ(f.writer.route(), (OutputRoute{OutputRoute::Kind::Ola, 9}));
    EXPECT_EQ(f.daemon.received().back().universe, 9u);
}

TEST(OlaChoice, TheVirtualInterfaceFromTheCommandLineMarksNoPort) {
    OlaDesk f;
    f.output.useRoute({OutputRoute::Kind::Virtual, 1});
    f.desk.mainDesk().portItem.click();
    EXPECT_FALSE(f.dialog().lpt1Option.value());
    EXPECT_FALSE(f.dialog().lpt2Option.value());
    EXPECT_FALSE(f.dialog().olaOption.value());
    EXPECT_EQ(f.desk.state().portAddress, 888);
}
