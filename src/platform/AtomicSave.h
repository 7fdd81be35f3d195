// SPDX-License-Identifier: Apache-2.0
// Saving a file so that a failed save never destroys the previous one.
#pragma once

#include <string>
#include <string_view>

#include "platform/FileError.h"

namespace tolmara {

// Writes bytes to path through a temporary file in the same folder, flushed
// to disk and renamed over the old file. The old file is either left whole or
// wholly replaced, never half written.
// - The temporary file is anonymous (Linux O_TMPFILE) until it is complete,
//   so a save that is killed leaves nothing behind. Where the file system
//   has no anonymous files it is ".<name>.tolmara-save-<pid>"; the next save
//   of the same file removes such leftovers of processes that are gone.
// - A replaced file keeps its permission bits (and, where allowed, its
//   owner); a new one gets 0666 less the umask.
// - A file that may not be written is refused, and so is one with no write
//   bit at all, also for root, whom the system would let write anything.
// - Through a symbolic link the file it points to is replaced.
// - Something that is not a regular file (a device, a pipe) is never
//   replaced.
// On failure the old file is left as it was, no temporary file remains and
// FileError describes the cause.
void saveFileAtomically(const std::string& path, std::string_view bytes);

// The folder part of a path: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string& path);

// For tests: force the named temporary file, and run a step between writing
// the temporary file and putting it in place (a crash can be simulated there).
struct SaveTestHooks {
    bool noAnonymousTemporary = false;
    void (*beforePublish)() = nullptr;
};
SaveTestHooks& saveTestHooks();

}  // namespace tolmara
