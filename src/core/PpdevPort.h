// SPDX-License-Identifier: Apache-2.0
// The printer port on Linux, through the ppdev driver: /dev/parport0 for
// LPT1 (378h) and /dev/parport1 for LPT2 (278h). The port is claimed while
// this object lives; the data register is written with PPWDATA and the
// control register with PPWCONTROL.
//
// Every system call goes through PpdevSyscalls so tests can stand in for the
// kernel. Nothing here throws or ends the program: a port that cannot be
// opened gives an error for the desk to show, and a write that fails is
// remembered and stops all further writes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/PortOutput.h"

namespace tolmara {

// The system calls a PpdevPort makes. They follow the POSIX convention:
// -1 on failure with errno set.
class PpdevSyscalls {
public:
    virtual ~PpdevSyscalls() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int close(int fd) = 0;
};

// The real kernel.
PpdevSyscalls& systemPpdevSyscalls();

// The ioctl requests a PpdevPort makes (PPCLAIM, PPRELEASE, PPWDATA,
// PPWCONTROL), so code that checks them needs no kernel headers.
namespace ppdev {
extern const unsigned long kClaim;
extern const unsigned long kRelease;
extern const unsigned long kWriteData;
extern const unsigned long kWriteControl;
}  // namespace ppdev

struct PpdevError {
    std::string message;  // empty: no error
    int errnum = 0;       // errno of the failed call; 0 for an unknown address
    // No such device on this machine (as opposed to busy or not permitted).
    bool deviceMissing() const;
};

class PpdevPort : public PortOutput {
public:
    // Opens and claims the port at base (888 or 632). On failure returns null
    // and fills error.
    static std::unique_ptr<PpdevPort> open(std::uint16_t base, PpdevSyscalls& sys, PpdevError& error);

    // "/dev/parport0" for 888, "/dev/parport1" for 632, empty for others.
    static std::string devicePath(std::uint16_t base);
    // "LPT1 (378h)", "LPT2 (278h)", or the address in hex.
    static std::string portName(std::uint16_t base);

    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    // Writes to base and base + 2; other addresses are not this port's.
    void out(std::uint16_t address, std::uint8_t value) override;

    std::uint16_t base() const { return base_; }
    const std::string& path() const { return path_; }
    // Whether a write has failed; then failure() describes it. Read these on
    // the thread that writes.
    bool failed() const { return failure_.errnum != 0; }
    const PpdevError& failure() const { return failure_; }

private:
    PpdevPort(std::uint16_t base, std::string path, int fd, PpdevSyscalls& sys);

    std::uint16_t base_;
    std::string path_;
    int fd_;
    PpdevSyscalls& sys_;
    PpdevError failure_;
};

// A stand-in kernel for tests: records every call and fails the ones it is
// told to, with the given errno. Safe to use from a writer thread while the
// test reads it.
class FakePpdevSyscalls : public PpdevSyscalls {
public:
    struct Call {
        enum class Kind { Open, Ioctl, Close };
        Kind kind = Kind::Open;
        std::string path;           // Open
        int flags = 0;              // Open
        int fd = -1;                // Ioctl, Close
        unsigned long request = 0;  // Ioctl
        int byte = -1;              // Ioctl with a byte argument
        friend bool operator==(const Call&, const Call&) = default;
    };

    // Every open fails with errnum from now on; 0 lets them succeed.
    void setOpenError(int errnum);
    // Calls of request fail with errnum once okCalls more have succeeded;
    // errnum 0 clears it.
    void setIoctlError(unsigned long request, int errnum, int okCalls = 0);
    std::vector<Call> calls() const;
    // The bytes passed with one request, in order.
    std::vector<int> bytes(unsigned long request) const;
    int openFds() const;

    int open(const char* path, int flags) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int close(int fd) override;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    int openErrno_ = 0;
    unsigned long failRequest_ = 0;
    int failErrno_ = 0;
    int failAfter_ = 0;
    int nextFd_ = 10;
    int openFds_ = 0;
};

}  // namespace tolmara
