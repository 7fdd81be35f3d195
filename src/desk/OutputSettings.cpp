#include "desk/OutputSettings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolmara {

namespace {

constexpr std::string_view kKey = "output";
constexpr const char* kChoices = "lpt1, lpt2, virtual or ola[:UNIVERSE]";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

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

std::string outputSettingsPath(const char* xdgConfigHome, const char* home) {
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/tolmara/output.conf";
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tolmara/output.conf";
    return {};
}

OutputSettingsRead readOutputSettings(const std::string& path) {
    OutputSettingsRead r;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT || errno == ENOTDIR) return r;
        r.found = true;
        r.choice.kind = OutputChoice::Kind::Virtual;
        r.message = "The output settings " + path + " could not be read: " + std::strerror(errno) +
                    "; frames go to the virtual interface.";
        return r;
    }
    r.found = true;
    std::string line;
    std::string problem = "it names no output";
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string_view l = trimmed(line);
        if (l.empty() || l.front() == '#') continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos || lowered(trimmed(l.substr(0, eq))) != kKey) continue;
        std::string error;
        if (auto choice = parseOutputChoice(l.substr(eq + 1), error)) {
            r.choice = *choice;
            return r;
        }
        problem = "line " + std::to_string(number) + ": " + error;
        break;
    }
    r.choice.kind = OutputChoice::Kind::Virtual;
    r.message = "The output settings " + path + " hold no valid output (" + problem +
                "); frames go to the virtual interface. Choose the output in the port dialog to mend the file.";
    return r;
}

bool writeOutputSettings(const std::string& path, const OutputChoice& choice, std::string& error) {
    namespace fs = std::filesystem;
    if (path.empty()) {
        error = "No configuration folder is known (neither XDG_CONFIG_HOME nor HOME is set).";
        return false;
    }
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "The output settings could not be saved: " + target.parent_path().string() + ": " + ec.message();
        return false;
    }
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "# Where tolmara sends DMX frames: lpt1, lpt2, virtual or ola:UNIVERSE\n"
            << kKey << "=" << choice.text() << "\n";
        out.flush();
        if (!out) {
            error = "The output settings could not be saved: " + temporary + ": " + std::strerror(errno);
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        error = "The output settings could not be saved: " + path + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace tolmara
