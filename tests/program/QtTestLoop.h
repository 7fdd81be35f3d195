// SPDX-License-Identifier: Apache-2.0
// One QCoreApplication for the whole test program, and the waits that run
// its event loop.
#pragma once

#include <QCoreApplication>

#include "QtWait.h"

namespace tolmara::testing {

inline QCoreApplication& testApplication() {
    static int argc = 1;
    static char name[] = "program_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

}  // namespace tolmara::testing
