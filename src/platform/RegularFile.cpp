// SPDX-License-Identifier: Apache-2.0
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolmara {

const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no plain file";
}

namespace {

[[noreturn]] void notARegularFile(const std::string& path, mode_t mode) {
    throw FileError(path + " is not a regular file: it is " + kindOfFile(mode) + "; nothing was read from it.");
}

std::string sizeText(size_t bytes) {
    return bytes >= (size_t{1} << 20) ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes >> 10) + " KB";
}

[[noreturn]] void tooLarge(const std::string& path, size_t maxBytes) {
    throw FileError("Cannot read \"" + path + "\": it is larger than " + sizeText(maxBytes) +
                    ", too large for a show, patch, events or settings file.");
}

}  // namespace

std::string readRegularFile(const std::string& path, size_t maxBytes) {
    // Looked at before it is opened: merely opening a device or a pipe can
    // wait or have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) notARegularFile(path, st.st_mode);
    // Should the name have become a pipe meanwhile, O_NONBLOCK makes the open
    // return at once instead of waiting for a writer; fstat then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        throw FileError("Cannot open \"" + path + "\": " + std::strerror(err), err);
    }
    auto fail = [&](int err) {
        ::close(fd);
        throw FileError("Cannot read \"" + path + "\": " + std::strerror(err), err);
    };
    if (::fstat(fd, &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        notARegularFile(path, st.st_mode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const size_t expected = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    if (expected > maxBytes) {
        ::close(fd);
        tooLarge(path, maxBytes);
    }
    // Read straight into the buffer; a file that grows meanwhile still reads whole.
    std::string bytes;
    bytes.resize(expected + 1);
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
        ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        have += static_cast<size_t>(n);
        if (have > maxBytes) {
            ::close(fd);
            tooLarge(path, maxBytes);
        }
    }
    bytes.resize(have);
    ::close(fd);
    return bytes;
}

}  // namespace tolmara
