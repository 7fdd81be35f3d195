/*
 * Runs a whole desk on a line writer whose ports refuse to open, and checks what the operator is
 * told while frames go to the virtual interface instead. The error number given to the fixture
 * decides the start-up case: ENOENT stays quiet, EBUSY is reported. A port chosen by hand is
 * reported even with ENOENT.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "desk/Desk.h"
#include "desk/LineOutput.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;

namespace {

// A desk on the real line writer whose printer ports fail to open with errnum.
struct PortFailure {
    // Members are built in the order of their declaration, so writer must stand before output and
    // both before desk, which use them.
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
        // 70 ms is one transmitter interval, so each call sends one frame.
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

TEST(LineOutput, ChoosingAPortThatCannotOpenIsReportedOnceAndFramesKeepFlowing) {
    PortFailure f(ENOENT);
    f.tick();
    f.desk.mainDesk().portItem.click();
    f.desk.portDialog().lpt2Option.click();
    for (int i = 0; i < 3; ++i) f.tick();
    // One more tick on the failed port must not add a second message.
    f.tick();
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_NE(f.dialogs.shown[0].text.find("could not be opened"), std::string::npos);
    EXPECT_EQ(f.dialogs.shown[0].icon, MsgIcon::Warning);
    // 632 is 0x278, the usual LPT2 address: the frame carries the chosen port even on the virtual
    // interface.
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
