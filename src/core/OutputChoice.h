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

    Kind kind = Kind::Lpt1;
    std::uint32_t universe = 1;  // Ola only

    // What the line writer is told.
    OutputRoute route() const;
    // The printer port's base address for Lpt1 / Lpt2, else none.
    std::optional<std::int16_t> portAddress() const;
    // "lpt1", "lpt2", "virtual", "ola:3".
    std::string text() const;
    friend bool operator==(const OutputChoice&, const OutputChoice&) = default;
};

// The settings file keeps the operator's choice under this key.
inline constexpr std::string_view kOutputSettingKey = "output";

// Reads "lpt1", "lpt2", "virtual", "ola" (universe 1) or "ola:N", any case,
// blanks around ignored. None with error filled otherwise.
std::optional<OutputChoice> parseOutputChoice(std::string_view text, std::string& error);

}  // namespace tolmara
