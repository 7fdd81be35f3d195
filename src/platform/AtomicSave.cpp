// SPDX-License-Identifier: Apache-2.0
#include "platform/AtomicSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/RegularFile.h"

namespace tolmara {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

[[noreturn]] void saveFailed(const std::string& path, int err) {
    throw FileError("Cannot save \"" + path + "\": " + std::strerror(err), err);
}

std::string baseNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of the named temporary file's name: hidden, recognisable, and
// short enough that the process id still fits in a file name.
std::string temporaryPrefix(const std::string& name) {
    constexpr std::string_view kMark = ".tolmara-save-";
    constexpr size_t kRoom = 255 - 1 - kMark.size() - 10;  // a dot, the mark, up to 10 digits
    return "." + name.substr(0, kRoom) + std::string(kMark);
}

// Removes the named temporary files that saves of the same file left behind
// when their process died. A save still running elsewhere keeps its own.
void removeLeftovers(const std::string& folder, const std::string& prefix) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view digits = name.substr(prefix.size());
        long long pid = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > INT_MAX) continue;
        const bool alive = static_cast<pid_t>(pid) != self && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
        if (!alive) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// The file may be replaced. A file without any write bit is write-protected
// on purpose; that holds for root too, whom access() lets write anything.
bool mayReplace(const std::string& target, const struct stat& old) {
    if ((old.st_mode & 0222) == 0) return false;
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SaveTestHooks& saveTestHooks() {
    static SaveTestHooks hooks;
    return hooks;
}

namespace {

// Thrown inside a save whose anonymous file cannot be given a name (no /proc).
struct NoAnonymousNames {};

void saveFile(const std::string& path, std::string_view bytes, bool allowAnonymous) {
    // Saving through a link replaces the file it points to, not the link.
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing) {
        if (S_ISDIR(old.st_mode)) saveFailed(path, EISDIR);
        if (!S_ISREG(old.st_mode))
            throw FileError("Cannot save \"" + path + "\": it is not a regular file but " + kindOfFile(old.st_mode) +
                            "; nothing was written.");
        if (!mayReplace(target, old))
            throw FileError("Cannot save \"" + path + "\": the file is read-only; it was left as it was.");
    }
    // A replaced file keeps its mode; a new one gets 0666 less the umask,
    // which the system applies when it creates the file (reading the umask
    // here would change it for every thread for a moment).
    const mode_t mode = replacing ? (old.st_mode & 07777) : 0666;

    const std::string folder = folderOf(target);
    const std::string prefix = temporaryPrefix(baseNameOf(target));
    removeLeftovers(folder, prefix);
    const std::string temp = (folder == "/" ? "" : folder) + "/" + prefix + std::to_string(::getpid());

    // An anonymous file first; a named one where the file system has none.
    int fd = -1;
    bool anonymous = false;
    if (allowAnonymous) {
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            anonymous = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            saveFailed(path, errno);
        }
    }
    if (!anonymous) {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) saveFailed(path, errno);
    }
    bool named = !anonymous;  // a name to remove when the save fails
    auto abandon = [&](int err) {
        if (fd >= 0) ::close(fd);
        if (named) ::unlink(temp.c_str());
        saveFailed(path, err);
    };
    // Root saving over someone's file gives it back to them; for anyone else
    // the system refuses and the file stays the saver's. (Before the mode:
    // a change of owner may clear set-id bits.)
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        }
    }
    if (replacing && ::fchmod(fd, mode) != 0) abandon(errno);
    if (!writeAll(fd, bytes)) abandon(errno);
    if (::fsync(fd) != 0) abandon(errno);
    if (saveTestHooks().beforePublish) saveTestHooks().beforePublish();

    bool published = false;
    if (anonymous) {
        // A new file appears under its name in one step; an old one is
        // replaced through a temporary name and a rename.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (!replacing && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            published = true;
        } else if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named = true;
        } else {
            const int err = errno;
            if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
                ::close(fd);
                throw NoAnonymousNames{};
            }
            abandon(err);
        }
    }
    const int closed = ::close(fd);
    fd = -1;
    if (!published) {
        if (closed != 0) abandon(errno);
        if (::rename(temp.c_str(), target.c_str()) != 0) abandon(errno);
    }
    // Make the rename itself durable; a failure here leaves a complete file.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

void saveFileAtomically(const std::string& path, std::string_view bytes) {
    if (path.empty()) throw FileError("Cannot save: no file name was given.");
    try {
        saveFile(path, bytes, !saveTestHooks().noAnonymousTemporary);
    } catch (const NoAnonymousNames&) {
        saveFile(path, bytes, false);
    }
}


}  // namespace tolmara
