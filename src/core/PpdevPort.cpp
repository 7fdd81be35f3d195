// SPDX-License-Identifier: Apache-2.0
#include "core/PpdevPort.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolmara {

namespace {

// Drives a printer port through the kernel's ppdev device, with every system call going through a
// PpdevSyscalls object so that a fake can take the kernel's place. PpdevPort::open() maps the base
// address to a device, opens it and claims it; the port then owns the descriptor and the claim
// until its destructor gives both back. out() turns a register address into the matching ioctl and
// keeps a failure in failure_. The fake logs calls in order under a lock and fails the ones it is
// told to.
class SystemPpdevSyscalls : public PpdevSyscalls {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    int close(int fd) override { return ::close(fd); }
};

// The base is written in hex with an h after it: 888 gives "378h".
std::string hexAddress(std::uint16_t base) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", static_cast<unsigned>(base));
    return text;
}

PpdevError makeError(std::string message, int errnum) {
    return PpdevError{std::move(message), errnum};
}

}  // namespace

namespace ppdev {
const unsigned long kClaim = PPCLAIM;
const unsigned long kRelease = PPRELEASE;
const unsigned long kWriteData = PPWDATA;
const unsigned long kWriteControl = PPWCONTROL;
}  // namespace ppdev

PpdevSyscalls& systemPpdevSyscalls() {
    static SystemPpdevSyscalls sys;
    return sys;
}

// These codes mean there is no such device; others, such as EACCES or EBUSY, mean it may be there
// but could not be used.
bool PpdevError::deviceMissing() const {
    return errnum == ENOENT || errnum == ENODEV || errnum == ENXIO;
}

std::string PpdevPort::devicePath(std::uint16_t base) {
    switch (base) {
        case 888: return "/dev/parport0";
        case 632: return "/dev/parport1";
        default: return {};
    }
}

std::string PpdevPort::portName(std::uint16_t base) {
    switch (base) {
        case 888: return "LPT1 (378h)";
        case 632: return "LPT2 (278h)";
        default: return "at " + hexAddress(base);
    }
}

std::unique_ptr<PpdevPort> PpdevPort::open(std::uint16_t base, PpdevSyscalls& sys, PpdevError& error) {
    error = {};
    const std::string path = devicePath(base);
    const std::string what = "The printer port " + portName(base);
    if (path.empty()) {
        // No system call failed here, so the error number is 0 and deviceMissing() is false.
        error = makeError(what + " is not a printer port this desk knows.", 0);
        return nullptr;
    }
    const int fd = sys.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied at once, because building the message or closing the descriptor may
        // change it.
        const int e = errno;
        error = makeError(what + " could not be opened: " + path + ": " + std::strerror(e), e);
        return nullptr;
    }
    if (sys.ioctl(fd, PPCLAIM, nullptr) < 0) {
        const int e = errno;
        // No PpdevPort exists yet to close the descriptor, so a failed claim must do it here.
        sys.close(fd);
        error = makeError(what + " could not be claimed: " + path + ": " + std::strerror(e), e);
        return nullptr;
    }
    // From here the port owns fd and its claim. It keeps a reference to sys, which must outlive it
    // because the destructor still calls it.
    return std::unique_ptr<PpdevPort>(new PpdevPort(base, path, fd, sys));
}

PpdevPort::PpdevPort(std::uint16_t base, std::string path, int fd, PpdevSyscalls& sys)
    : base_(base), path_(std::move(path)), fd_(fd), sys_(sys) {}

PpdevPort::~PpdevPort() {
    // Release even after a failed write: the claim is still held.
    sys_.ioctl(fd_, PPRELEASE, nullptr);
    // The close comes last, since the release needs the descriptor open.
    sys_.close(fd_);
}

void PpdevPort::out(std::uint16_t address, std::uint8_t value) {
    // After one failure the later writes do nothing, so sendFrame() runs to its end without
    // touching the device and the first error is kept.
    if (failed()) return;
    unsigned long request;
    if (address == base_) {
        request = PPWDATA;
    } else if (address == base_ + 2) {
        request = PPWCONTROL;
    } else {
        // An address that is neither base nor base + 2 is dropped without an error; with base 888
        // only 888 and 890 reach the device.
        return;
    }
    unsigned char byte = value;
    if (sys_.ioctl(fd_, request, &byte) < 0) {
        const int e = errno;
        // EIO stands in when errno is 0, so a failed write always leaves a nonzero error number.
        failure_ = makeError("The printer port " + portName(base_) + " stopped working: " + path_ + ": " +
                                 std::strerror(e),
                             e != 0 ? e : EIO);
    }
}

}  // namespace tolmara

namespace tolmara {

void FakePpdevSyscalls::setOpenError(int errnum) {
    std::lock_guard lock(mutex_);
    openErrno_ = errnum;
}

void FakePpdevSyscalls::setIoctlError(unsigned long request, int errnum, int okCalls) {
    std::lock_guard lock(mutex_);
    failRequest_ = request;
    failErrno_ = errnum;
    // okCalls counts only calls with this request: with 2, the first two succeed and the third and
    // later ones fail until this is set again. An errnum of 0 turns the failure off.
    failAfter_ = okCalls;
}

std::vector<FakePpdevSyscalls::Call> FakePpdevSyscalls::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<int> FakePpdevSyscalls::bytes(unsigned long request) const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& c : calls_) {
        if (c.kind == Call::Kind::Ioctl && c.request == request) out.push_back(c.byte);
    }
    return out;
}

int FakePpdevSyscalls::openFds() const {
    std::lock_guard lock(mutex_);
    return openFds_;
}

int FakePpdevSyscalls::open(const char* path, int flags) {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::Open, path, flags, -1, 0, -1});
    if (openErrno_ != 0) {
        errno = openErrno_;
        return -1;
    }
    ++openFds_;
    // Descriptor numbers are never used twice, so the log tells a reopened port from the earlier
    // one.
    return nextFd_++;
}

int FakePpdevSyscalls::ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard lock(mutex_);
    const bool withByte = request == PPWDATA || request == PPWCONTROL;
    // The byte is copied during the call, because arg points to a local of out() that is gone
    // afterwards. Requests without a byte are logged as -1.
    const int byte = withByte && arg != nullptr ? *static_cast<unsigned char*>(arg) : -1;
    // Logging comes before the failure test, so calls() and bytes() include the calls that failed.
    calls_.push_back({Call::Kind::Ioctl, {}, 0, fd, request, byte});
    if (failErrno_ != 0 && request == failRequest_) {
        if (failAfter_ > 0) {
            --failAfter_;
        } else {
            errno = failErrno_;
            return -1;
        }
    }
    return 0;
}

int FakePpdevSyscalls::close(int fd) {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::Close, {}, 0, fd, 0, -1});
    // The count drops for any fd, so it returns to 0 only when closes match successful opens.
    --openFds_;
    return 0;
}

}  // namespace tolmara
