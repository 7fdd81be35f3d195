// SPDX-License-Identifier: Apache-2.0
// The desk's number text rules.
// - valueOf: the number a text begins with (leading blanks skipped, an
//   optional sign, digits and a fraction); anything else reads as 0.
// - roundHalfEven: fractions to whole numbers, halves to the even neighbour.
// - signed text: one leading blank for values of 0 and above (" 140", "-3").
#pragma once

#include <string>
#include <string_view>

namespace tolmara {

double valueOf(std::string_view text);
long long roundHalfEven(double v);
// " 140" for 140, "-3" for -3.
std::string signedText(long long v);
// "140", "-3".
std::string plainText(long long v);
// The text without blanks (spaces, tabs, line ends) at either end.
std::string_view trimmed(std::string_view s);
// The text in lower case (ASCII letters only).
std::string lowered(std::string_view s);

}  // namespace tolmara
