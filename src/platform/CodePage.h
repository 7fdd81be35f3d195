// SPDX-License-Identifier: Apache-2.0
// Code page 1252, the 8-bit Windows code page the desk's files are written
// in; in memory the desk's text is UTF-8.
//
// - Reading: every byte maps to a character. The five bytes that 1252 leaves
//   undefined (81, 8D, 8F, 90, 9D) become the control characters U+0081 ...
//   U+009D, so any file reads and writes back byte for byte.
// - Writing: a character that 1252 cannot hold (or text that is not valid
//   UTF-8) is refused; nothing is replaced silently.
// Both throw FileError only when the system cannot convert code page 1252
// at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolmara {

// Code page 1252 bytes to UTF-8 (never fails).
std::string cp1252ToUtf8(std::string_view bytes);
// UTF-8 to code page 1252 bytes; nothing when a character cannot be held.
std::optional<std::string> utf8ToCp1252(std::string_view text);

}  // namespace tolmara
