// SPDX-License-Identifier: Apache-2.0
// One desk per user at a time. Two desks started on the same folders would
// share the autosave file, the music player's socket and the DMX output, and
// write over each other's work. The running desk holds an flock on
// tolmara.lock beside the music player's socket ($XDG_RUNTIME_DIR, else a
// private folder under /tmp), with its process id written inside for the
// message. The kernel lets the lock go when the process ends in any way, so
// a killed desk never leaves a stale one behind.
//
// The program takes it as it starts (main, runHeadless), not in DeskProgram:
// tests and benches build several desks in one process.
#pragma once

#include <string>

namespace tolmara {

class DeskLock {
public:
    // Tries to take the lock at path; kept until the object goes (the file
    // descriptor is closed on exec, so no child keeps it).
    explicit DeskLock(std::string path);
    ~DeskLock();
    DeskLock(const DeskLock&) = delete;
    DeskLock& operator=(const DeskLock&) = delete;

    // $XDG_RUNTIME_DIR/tolmara.lock, else tolmara.lock in the private
    // folder under /tmp that holds the music player's socket; empty when
    // there is none.
    static std::string defaultPath();

    bool held() const { return fd_ >= 0; }
    // Another desk holds the lock: "another desk is running for this user
    // as process 1234 (tolmara-headless)". Empty otherwise.
    const std::string& holder() const { return holder_; }
    // The lock file could not be made or locked (a read-only folder, a file
    // system without locks): what to say. Such a desk still starts.
    const std::string& problem() const { return problem_; }

private:
    int fd_ = -1;
    std::string holder_;
    std::string problem_;
};

}  // namespace tolmara
