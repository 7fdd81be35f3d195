// SPDX-License-Identifier: Apache-2.0
// Pass keys for remote clients.
#pragma once

#include <string>
#include <string_view>

namespace tolmara {

// A fresh random pass key: 32 hexadecimal digits from /dev/urandom. Empty
// when no randomness could be read (the caller then refuses to listen).
std::string generatePassKey();

// Compares a given key with the expected one in time that does not depend
// on where they first differ. An empty expected key matches nothing.
bool passKeyMatches(std::string_view given, std::string_view expected);

}  // namespace tolmara
