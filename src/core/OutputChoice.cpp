// SPDX-License-Identifier: Apache-2.0
#include "core/OutputChoice.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/LineWriter.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {

constexpr const char* kChoices = "lpt1, lpt2, virtual or ola[:UNIVERSE]";

}  // namespace

OutputRoute OutputChoice::route() const {
    switch (kind) {
        case Kind::Virtual: return {OutputRoute::Kind::Virtual, 1};
        case Kind::Ola: return {OutputRoute::Kind::Ola, universe};
        case Kind::Lpt1:
        case Kind::Lpt2: break;
    }
    return {OutputRoute::Kind::Printer, 1};
}

std::optional<std::int16_t> OutputChoice::portAddress() const {
    if (kind == Kind::Lpt1) return std::int16_t{888};
    if (kind == Kind::Lpt2) return std::int16_t{632};
    return std::nullopt;
}

std::string OutputChoice::text() const {
    switch (kind) {
        case Kind::Lpt1: return "lpt1";
        case Kind::Lpt2: return "lpt2";
        case Kind::Virtual: return "virtual";
        case Kind::Ola: return "ola:" + std::to_string(universe);
    }
    return "virtual";
}

std::optional<OutputChoice> parseOutputChoice(std::string_view text, std::string& error) {
    const std::string t = lowered(trimmed(text));
    OutputChoice c;
    if (t == "lpt1") return c;
    if (t == "lpt2") {
        c.kind = OutputChoice::Kind::Lpt2;
        return c;
    }
    if (t == "virtual") {
        c.kind = OutputChoice::Kind::Virtual;
        return c;
    }
    if (t == "ola") {
        c.kind = OutputChoice::Kind::Ola;
        return c;
    }
    if (t.rfind("ola:", 0) == 0) {
        const std::string_view number = trimmed(std::string_view(t).substr(4));
        std::uint64_t u = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), u);
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
            u > OutputChoice::kMaxUniverse) {
            error = "\"" + std::string(trimmed(text)) + "\" names no OLA universe: give a number from 0 to " +
                    std::to_string(OutputChoice::kMaxUniverse) + ", as in ola:1";
            return std::nullopt;
        }
        c.kind = OutputChoice::Kind::Ola;
        c.universe = static_cast<std::uint32_t>(u);
        return c;
    }
    error = "\"" + std::string(trimmed(text)) + "\" is not an output: choose " + kChoices;
    return std::nullopt;
}

}  // namespace tolmara
