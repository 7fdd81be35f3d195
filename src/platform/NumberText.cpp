// SPDX-License-Identifier: Apache-2.0
#include "platform/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace tolmara {

// Reads by hand and stops at the first character that doesn't fit, without an error: "-12.5x"
// gives -12.5 and "1e3" gives 1, since exponents are not read.
double valueOf(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    double v = 0;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        ++i;
        any = true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        // The weight of the next decimal place: ".25" adds 2 * 0.1, then 5 * 0.01.
        double scale = 0.1;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
            any = true;
        }
    }
    // A sign or point without digits, such as "-.", counts as no number.
    if (!any) return 0;
    return negative ? -v : v;
}

long long roundHalfEven(double v) {
    if (!std::isfinite(v)) return 0;
    // Both bounds lie just inside the range of long long (about 9.223e18), so the cast below
    // cannot overflow; values beyond them saturate.
    if (v > 9.2e18) return INT64_MAX;
    if (v < -9.2e18) return INT64_MIN;
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<long long>(std::nearbyint(v));
}

std::string signedText(long long v) {
    return v >= 0 ? " " + std::to_string(v) : std::to_string(v);
}

std::string plainText(long long v) { return std::to_string(v); }

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    // Taking unsigned char matters: tolower is undefined for negative char values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace tolmara
