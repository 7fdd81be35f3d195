// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/PortOutput.h"
#include "core/PpdevPort.h"

namespace tolmara {
namespace {

using Call = FakePpdevSyscalls::Call;
using Kind = Call::Kind;

// Checks which system calls PpdevPort makes, by giving it a fake system that logs them in order.
// Opening a port means opening its device and claiming it; register writes then become ioctls, and
// destroying the port releases and closes it. The tests compare the log with expected calls built
// by the small helpers here. They also cover a refused open or claim, an address with no device,
// and a write that fails in the middle of a frame.
Call openCall(const std::string& path) { return {Kind::Open, path, O_RDWR | O_CLOEXEC, -1, 0, -1}; }
// The default of -1 stands for a request that carries no byte, such as claim or release. Zero
// could not mark that, because 0 is a byte the control register really gets.
Call ioctlCall(int fd, unsigned long request, int byte = -1) { return {Kind::Ioctl, {}, 0, fd, request, byte}; }
Call closeCall(int fd) { return {Kind::Close, {}, 0, fd, 0, -1}; }

struct PortCase {
    std::uint16_t base;
    const char* path;
    friend std::ostream& operator<<(std::ostream& os, const PortCase& c) { return os << c.path; }
};

class PpdevPortSequence : public ::testing::TestWithParam<PortCase> {};

TEST_P(PpdevPortSequence, ClaimsWritesBothRegistersAndReleases) {
    const auto [base, path] = GetParam();
    FakePpdevSyscalls sys;
    PpdevError error;
    {
        // The inner scope ends the port's life before the log is read, so that the release and the
        // close are in it.
        auto port = PpdevPort::open(base, sys, error);
        ASSERT_NE(port, nullptr) << error.message;
        EXPECT_TRUE(error.message.empty());
        EXPECT_EQ(port->path(), path);
        port->out(base, 0x5A);
        port->out(static_cast<std::uint16_t>(base + 2), 3);
        port->out(static_cast<std::uint16_t>(base + 1), 7);  // status register: not written
        // Writes to an address other than the port's data and control registers are dropped. They
        // make no call, which the exact list below shows, and they do not count as a failure.
        port->out(static_cast<std::uint16_t>(base == 888 ? 632 : 888), 7);  // the other port
        EXPECT_FALSE(port->failed());
    }
    // The descriptor the fake gives to the first device opened.
    const int fd = 10;
    // The claim has to come before the first write, and the release before the close, while the
    // descriptor is still valid.
    EXPECT_EQ(sys.calls(), (std::vector<Call>{openCall(path), ioctlCall(fd, ppdev::kClaim), ioctlCall(fd, ppdev::kWriteData, 0x5A),
                                              ioctlCall(fd, ppdev::kWriteControl, 3), ioctlCall(fd, ppdev::kRelease), closeCall(fd)}));
    EXPECT_EQ(sys.openFds(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ports, PpdevPortSequence,
                         ::testing::Values(PortCase{888, "/dev/parport0"}, PortCase{632, "/dev/parport1"}),
                         [](const auto& info) { return "port" + std::to_string(info.param.base); });

TEST(PpdevPort, AFrameReachesTheDriverInRegisterOrder) {
    FakePpdevSyscalls sys;
    PpdevError error;
    auto port = PpdevPort::open(632, sys, error);
    ASSERT_NE(port, nullptr);
    FrameJob job;
    // The values run downwards from 255, so slot 64 holds 191 and bytes sent in the wrong order or
    // from the wrong slot would not match.
    for (size_t s = 0; s < job.frame.size(); ++s) job.frame[s] = static_cast<std::uint8_t>(255 - s);
    job.lastSlot = 64;
    job.portAddress = 632;
    sendFrame(*port, job);

    // A last slot of 64 means 65 bytes, because slot 0 is sent too.
    std::vector<int> data(job.frame.begin(), job.frame.begin() + 65);
    EXPECT_EQ(sys.bytes(ppdev::kWriteData), data);
    std::vector<int> controls{3, 1};
    for (int i = 0; i < 65; ++i) controls.insert(controls.end(), {0, 1});
    controls.push_back(1);
    EXPECT_EQ(sys.bytes(ppdev::kWriteControl), controls);
}

struct OpenFailure {
    int openErrno;   // 0: open succeeds
    int claimErrno;  // 0: claim succeeds
    std::string message;
    // True when the error says there is no such device (ENOENT, ENODEV, ENXIO). It is false when
    // the device is there but is refused or busy.
    bool missing;
    friend std::ostream& operator<<(std::ostream& os, const OpenFailure& c) { return os << c.message; }
};

class PpdevPortOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(PpdevPortOpenFailure, GivesAClearMessageAndLeavesNothingOpen) {
    const auto& c = GetParam();
    FakePpdevSyscalls sys;
    sys.setOpenError(c.openErrno);
    // An error number of 0 leaves the call working, so each case makes just one of the two steps
    // fail.
    sys.setIoctlError(ppdev::kClaim, c.claimErrno);
    PpdevError error;
    auto port = PpdevPort::open(888, sys, error);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.deviceMissing(), c.missing);
    // This matters most for the busy case: the open has succeeded by then, so the failed claim has
    // to close the descriptor again.
    EXPECT_EQ(sys.openFds(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PpdevPortOpenFailure,
    ::testing::Values(
        OpenFailure{ENOENT, 0,
                    "The printer port LPT1 (378h) could not be opened: /dev/parport0: No such file or directory",
                    true},
        OpenFailure{ENODEV, 0, "The printer port LPT1 (378h) could not be opened: /dev/parport0: No such device",
                    true},
        OpenFailure{ENXIO, 0,
                    "The printer port LPT1 (378h) could not be opened: /dev/parport0: No such device or address",
                    true},
        OpenFailure{EACCES, 0, "The printer port LPT1 (378h) could not be opened: /dev/parport0: Permission denied",
                    false},
        OpenFailure{0, EBUSY,
                    "The printer port LPT1 (378h) could not be claimed: /dev/parport0: Device or resource busy",
                    false}),
    [](const auto& info) {
        const auto& c = info.param;
        // Gives names such as open_ENOENT and claim_EBUSY. strerrorname_np is a glibc extension
        // that returns the constant's name, not its message text.
        return std::string(c.openErrno ? "open_" : "claim_") + strerrorname_np(c.openErrno ? c.openErrno : c.claimErrno);
    });

TEST(PpdevPort, UnknownAddressIsRefusedWithoutTouchingTheSystem) {
    FakePpdevSyscalls sys;
    PpdevError error;
    // The address is checked before anything is opened, so the log stays empty. The message gives
    // it in hexadecimal with a trailing h, like the 378h used for 888.
    EXPECT_EQ(PpdevPort::open(0x3BC, sys, error), nullptr);
    EXPECT_EQ(error.message, "The printer port at 3BCh is not a printer port this desk knows.");
    EXPECT_TRUE(sys.calls().empty());
}

TEST(PpdevPort, AFailedWriteStopsAllFurtherWrites) {
    FakePpdevSyscalls sys;
    PpdevError error;
    auto port = PpdevPort::open(888, sys, error);
    ASSERT_NE(port, nullptr);
    // The 2 lets two data writes through and makes the third fail.
    sys.setIoctlError(ppdev::kWriteData, EIO, 2);
    sendFrame(*port, FrameJob{});

    ASSERT_TRUE(port->failed());
    EXPECT_EQ(port->failure().message, "The printer port LPT1 (378h) stopped working: /dev/parport0: Input/output error");
    EXPECT_FALSE(port->failure().deviceMissing());
    // Claim, control 3 and 1, two slots of (data, 0, 1), then the failing data write.
    const auto calls = sys.calls();
    // The first 1 is the open. The sum is 11 calls, although sendFrame goes on writing the rest of
    // the frame: after the failure the port makes no more ioctls.
    ASSERT_EQ(calls.size(), 1u + 1u + 2u + 2u * 3u + 1u);
    EXPECT_EQ(calls.back(), ioctlCall(10, ppdev::kWriteData, 0));

    // A failed port must still give the device back, so destroying it adds the release and the
    // close and nothing else.
    port.reset();
    const auto after = sys.calls();
    EXPECT_EQ(std::vector<Call>(after.begin() + static_cast<long>(calls.size()), after.end()),
              (std::vector<Call>{ioctlCall(10, ppdev::kRelease), closeCall(10)}));
}

}  // namespace
}  // namespace tolmara
