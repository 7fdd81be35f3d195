// SPDX-License-Identifier: Apache-2.0
#include "core/OutputChoice.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/LineWriter.h"
#include "core/OlaLink.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {

// Turns the operator's text for an output or a priority into checked values, and an output choice
// back into text. parseOutputChoice() trims and lowers the text, matches the fixed names, and
// splits the "ola:" form at the "@" so that plainNumber() can check each part. The parsers return
// none and fill error on bad input, and leave error alone on success. route() and portAddress()
// then split a choice in two: where the frames go, and which printer port is meant.
constexpr const char* kChoices = "lpt1, lpt2, virtual or ola[:UNIVERSE[@ADDRESS]]";

// A whole number written in plain digits, at most max; none otherwise.
std::optional<std::uint32_t> plainNumber(std::string_view text, std::uint32_t max) {
    text = trimmed(text);
    std::uint64_t v = 0;
    // Parsing in 64 bits lets the max test see numbers too big for the result: 4294967299 is
    // refused, not wrapped to 3. A sign stops the parse at once, and trailing text as in "3x"
    // leaves end short of the text's end.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

OutputRoute OutputChoice::route() const {
    switch (kind) {
        case Kind::Virtual: return {OutputRoute::Kind::Virtual, 1};
        case Kind::Ola: return {OutputRoute::Kind::Ola, universe, address};
        case Kind::Lpt1:
        case Kind::Lpt2: break;
    }
    // Both printer ports give the same route; which of them is meant comes only from
    // portAddress().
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
        case Kind::Ola: return "ola:" + olaText();
    }
    return "virtual";
}

std::string OutputChoice::olaText() const {
    std::string t = std::to_string(universe);
    // Address 1 is left out because the parser assumes it when there is no "@", so the text reads
    // back as the same choice.
    if (address != 1) t += "@" + std::to_string(address);
    return t;
}

std::optional<OutputChoice> parseOutputChoice(std::string_view text, std::string& error) {
    // The views taken below point into t, so it must live until the function ends. The messages
    // quote the trimmed input instead, in the case it was typed.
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
    // The bare name keeps the defaults, universe 1 at address 1. "ola:" with nothing after it is
    // refused further down, since an empty number is none.
    if (t == "ola") {
        c.kind = OutputChoice::Kind::Ola;
        return c;
    }
    if (t.rfind("ola:", 0) == 0) {
        const std::string_view rest = std::string_view(t).substr(4);
        const auto at = rest.find('@');
        // For "ola:3@257" rest is "3@257" and at is 1, giving universe 3. Without an "@", at is
        // npos and substr takes all of rest.
        const auto universe = plainNumber(rest.substr(0, at), OutputChoice::kMaxUniverse);
        if (!universe) {
            error = "\"" + std::string(trimmed(text)) + "\" names no OLA universe: give a number from 0 to " +
                    std::to_string(OutputChoice::kMaxUniverse) + ", as in ola:1";
            return std::nullopt;
        }
        c.kind = OutputChoice::Kind::Ola;
        c.universe = *universe;
        if (at == std::string_view::npos) return c;
        const std::string_view addressText = trimmed(rest.substr(at + 1));
        const auto address = plainNumber(addressText, 0xFFFF);
        // An "@" demands an address: "ola:3@" is refused and does not fall back to 1, as are 0 and
        // 258.
        if (!address || *address < 1 || *address > OutputChoice::kMaxAddress) {
            error = "\"" + std::string(trimmed(text)) + "\": the desk's 256 channels start at a DMX address from 1 to " +
                    std::to_string(OutputChoice::kMaxAddress) + " (257 puts the last one on 512), not \"" +
                    std::string(addressText) + "\"";
            return std::nullopt;
        }
        c.address = static_cast<std::uint16_t>(*address);
        return c;
    }
    error = "\"" + std::string(trimmed(text)) + "\" is not an output: choose " + kChoices;
    return std::nullopt;
}

std::optional<std::uint8_t> parsePriority(std::string_view text, std::string& error) {
    const auto p = plainNumber(text, 0xFFFF);
    // The limit of 200 is what makes the narrowing to 8 bits below lossless.
    if (!p || *p > kMaxOlaPriority) {
        error = "\"" + std::string(trimmed(text)) + "\" is no priority: give a whole number from 0 to " +
                std::to_string(kMaxOlaPriority) + " (100 is the usual one; a backup desk sends lower)";
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*p);
}

}  // namespace tolmara
