// SPDX-License-Identifier: Apache-2.0
// Reading a file only when it is a regular one: a named pipe, a device, a
// socket or a folder is refused at once, so an odd name never blocks the desk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/FileError.h"

namespace tolmara {

// The whole of a regular file, read without ever blocking: a named pipe, a
// device, a socket or a folder is refused before anything is read, with
// "<path> is not a regular file: it is <what>; nothing was read from it."
// Throws FileError (with the system's error number where there is one) when
// the file cannot be read or holds more than maxBytes.
std::string readRegularFile(const std::string& path, size_t maxBytes);

// What a file that is not a regular one is, for messages: "a folder",
// "a named pipe (FIFO)", "a character device" ...
const char* kindOfFile(mode_t mode);

}  // namespace tolmara
