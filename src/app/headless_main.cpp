// SPDX-License-Identifier: Apache-2.0
// The headless desk: the same program without windows, and without Qt
// Widgets loaded, for a desk run as a service or played from a phone.
#include <memory>

#include "program/DeskProgram.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    const std::unique_ptr<tolmara::CommandLineOptions> options = tolmara::readCommandLine(argc, argv, exitCode);
    if (!options) return exitCode;
    return tolmara::runHeadless(argc, argv, *options);
}
