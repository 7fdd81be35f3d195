// SPDX-License-Identifier: Apache-2.0
// Where the operator wants the desk's frames: a printer port, the virtual
// interface, or an OLA universe. The command line, the settings file and the
// port dialog all speak in these terms. A printer-port choice also names the
// show's port address; the other choices leave the show as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolmara {

struct OutputRoute;  // core/LineWriter.h

struct OutputChoice {
    enum class Kind : std::uint8_t { Lpt1, Lpt2, Virtual, Ola };
    static constexpr std::uint32_t kMaxUniverse = 65535;
    // The DMX address the desk's slot 1 goes to: 256 slots end at 512.
    static constexpr std::uint16_t kMaxAddress = 257;

    Kind kind = Kind::Lpt1;
    std::uint32_t universe = 1;  // Ola only
    std::uint16_t address = 1;   // Ola only

    // What the line writer is told.
    OutputRoute route() const;
    // The printer port's base address for Lpt1 / Lpt2, else none.
    std::optional<std::int16_t> portAddress() const;
    // "lpt1", "lpt2", "virtual", "ola:3", "ola:3@257".
    std::string text() const;
    // The universe as the port dialog's box shows it: "3", or "3@257".
    std::string olaText() const;
    friend bool operator==(const OutputChoice&, const OutputChoice&) = default;
};

// The settings file keeps the operator's choice under this key.
inline constexpr std::string_view kOutputSettingKey = "output";

// Reads "lpt1", "lpt2", "virtual", "ola" (universe 1), "ola:N" or
// "ola:N@A" (slot 1 at DMX address A, 1..257), any case, blanks around
// ignored. None with error filled otherwise.
std::optional<OutputChoice> parseOutputChoice(std::string_view text, std::string& error);

// The settings file's key for the source priority of frames sent to OLA.
inline constexpr std::string_view kPrioritySettingKey = "priority";
// Reads a source priority, a whole number 0..200. None with error filled
// otherwise.
std::optional<std::uint8_t> parsePriority(std::string_view text, std::string& error);

}  // namespace tolmara
