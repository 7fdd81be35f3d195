// SPDX-License-Identifier: Apache-2.0
// The error every file reader and writer of the desk throws.
#pragma once

#include <stdexcept>
#include <string>

namespace tolmara {

// A failed file operation. what() is the description the message box shows.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    FileError(const std::string& what, int systemError) : std::runtime_error(what), systemError_(systemError) {}
    // The system's error number behind the failure; 0 when the desk itself
    // refused the file (not a regular file, binary data, read-only ...).
    int systemError() const { return systemError_; }

private:
    int systemError_ = 0;
};

}  // namespace tolmara
