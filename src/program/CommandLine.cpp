// SPDX-License-Identifier: Apache-2.0
#include "program/CommandLine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "core/OlaLink.h"
#include "program/OutputSettings.h"
#include "platform/NumberText.h"

#ifndef TOLMARA_VERSION
// Used when the build defines no version. A build that does must define it as a quoted string,
// since versionText() appends it to a std::string.
#define TOLMARA_VERSION "unknown"
#endif

namespace tolmara {

// An address with a colon in it goes in brackets, so that the port stays distinguishable and
// parseListenAddress() can read the text back: host ::1 and port 8080 give [::1]:8080.
std::string ListenAddress::text() const {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

// Accepts PORT, HOST:PORT and [ADDR]:PORT. A bare port such as 8080 leaves the host as
// ListenAddress sets it up. The host is not resolved or checked here beyond being non-empty, and
// error is written only when nullopt is returned.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string& error) {
    ListenAddress out;
    std::string_view port = text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The size test comes before text[close + 1] so that the index stays in range: "[::1]"
        // ends at its bracket and is refused here, while "[::1]:8080" goes on with host ::1 and
        // port 8080.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "an IPv6 address is written [ADDR]:PORT";
            return std::nullopt;
        }
        out.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        // More than one colon means an IPv6 address without brackets. In ::1:8080 nothing tells
        // whether 8080 is the port or the last group, so it is refused rather than guessed.
        if (text.find(':') != colon) {
            error = "an IPv6 address is written [ADDR]:PORT";
            return std::nullopt;
        }
        out.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    // Reached by ":8080" and "[]:8080".
    if (out.host.empty()) {
        error = "the address before the port is empty";
        return std::nullopt;
    }
    int value = 0;
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) {
        if (c < '0' || c > '9') digits = false;
        else value = value * 10 + (c - '0');
    }
    // Five digits can still be too large, so the range is tested as well: 65536 fails here, as
    // does 0, while 00080 passes as 80. An empty port, as in "localhost:", fails through digits.
    if (!digits || value < 1 || value > 65535) {
        error = "the port must be a number 1..65535, not \"" + std::string(port) + "\"";
        return std::nullopt;
    }
    out.port = value;
    return out;
}

// Leaves the pass key out, so the text can be shown in a message. ListenAddress::text() does the
// work, and an IPv6 host gets its brackets the same way.
std::string FollowTarget::text() const {
    ListenAddress a;
    a.host = host;
    a.port = port;
    return a.text();
}

std::optional<FollowTarget> parseFollowTarget(std::string_view text, std::string& error) {
    FollowTarget t;
    const auto at = text.rfind('@');
    if (at != std::string_view::npos) {
        t.key = std::string(text.substr(0, at));
        text = text.substr(at + 1);
        if (t.key.empty()) {
            error = "the pass key before '@' is empty";
            return std::nullopt;
        }
    }
    // parseListenAddress() would take a bare port and fill in its default host. The main desk has
    // to be named, so a text without a colon is stopped before it gets there.
    if (text.find(':') == std::string_view::npos) {
        error = "give the main desk's remote control as HOST:PORT, as in 10.0.0.5:8080";
        return std::nullopt;
    }
    const auto address = parseListenAddress(text, error);
    if (!address) return std::nullopt;
    t.host = address->host;
    t.port = address->port;
    return t;
}

namespace {

// Qt's own options, which QGuiApplication and QApplication read from the
// same command line: those that take a value (the next argument, or after
// '=' for a few), and those that stand alone.
constexpr std::array<std::string_view, 14> kQtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon", "-qwindowtitle",
    "-session", "-display", "-geometry", "-name", "-title", "-style", "-stylesheet",
};
// These are compared with the whole argument, so one written with '=' and a value is an unknown
// option.
constexpr std::array<std::string_view, 5> kQtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

bool isOneOf(std::string_view name, const auto& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool isLocalOnlyHost(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

const char* commandLineHelp() {
    // One literal, joined from the pieces, so the pointer stays valid for the whole run. The
    // defaults and limits in it are written out by hand: a change to the key length in
    // parseCommandLine() or to the fallback in midiApiFor() has to be repeated here.
    return "tolmara [OPTIONS]\n"
           "  --output lpt1|lpt2|virtual|ola[:UNIVERSE[@ADDRESS]]   where DMX frames go (kept in the settings file); "
           "@ADDRESS (1..257) puts the desk's channel 1 on that DMX address\n"
           "  --priority P           source priority 0..200 of the frames sent to OLA (default 100, or priority= in "
           "the settings file); the universe takes the frames of its highest-priority sender\n"
           "  --show FILE            load this show at start\n"
           "  --restore              load the autosaved show at start without asking\n"
           "  --headless             run without a display (no windows; dialogs take their default answer and "
           "print to standard error)\n"
           "  --remote [ADDR:]PORT   serve the phone page, HTTP API and WebSocket on PORT (address 127.0.0.1 unless "
           "ADDR is given)\n"
           "  --remote-key KEY       pass key remote clients must give, 16 characters at least (required, and generated "
           "and printed if not given, when ADDR is not a loopback address). Other users of this machine can read a key "
           "given here in the process list: prefer one of the two below\n"
           "  --remote-key-file FILE read the pass key from FILE, which only its owner may read (mode 0600 or "
           "stricter)\n"
           "  TOLMARA_REMOTE_KEY     (environment) the pass key, when neither option gives one\n"
           "  --osc [ADDR:]PORT      accept OSC over UDP on PORT (127.0.0.1 unless ADDR; any other ADDR needs "
           "--osc-allow)\n"
           "  --osc-allow ADDR[,ADDR...]  the only senders OSC takes commands from and sends feedback to\n"
           "  --timecode mtc|ltc|off the events list follows timecode instead of mpv: MTC from JACK MIDI, LTC "
           "from the default audio input (the settings file's timecode= when not given; off: mpv)\n"
           "  --midi alsa|jack|off   the MIDI system the desk's ports \"tolmara\" live on (the settings file's midi= "
           "when not given; default alsa, headless off); devices a MIDI profile names are connected by themselves\n"
           "  --midi-profile ID      the MIDI profile for what is connected to the desk's own ports (the settings "
           "file's midi_profile= when not given; default generic)\n"
           "  --follow [KEY@]HOST:PORT   run as the backup of the main desk whose remote control listens at HOST:PORT "
           "(its pass key KEY, else $TOLMARA_FOLLOW_KEY): fetch its show, play what it plays, send frames at this "
           "desk's lower --priority; TAKE OVER makes this desk the main desk\n"
           "  --force                start even though another desk runs for this user (both then share the autosave, "
           "the music player's socket and the output)\n"
           "  -h, --help             print this help and exit (needs no display)\n"
           "  -v, --version          print \"tolmara VERSION\" and exit (needs no display)\n"
           "Qt's own options are passed to Qt: -platform NAME, -style NAME, -display HOST:SCREEN, -geometry WxH+X+Y, "
           "-reverse and the like.\n"
           "Start-up notices (where frames go, where the listeners listen, the pass key) and every message of a "
           "headless desk go to standard error.\n";
}

std::string versionText() { return std::string("tolmara ") + TOLMARA_VERSION; }

namespace {

// The key a file holds (its first line), if only its owner may read it.
std::optional<std::string> readKeyFile(const std::string& path, std::string& error) {
    struct stat info {};
    // stat follows symbolic links, so the type and mode tested are those of the file a link points
    // to. A missing file and a folder get the same message.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "--remote-key-file: " + path + " is not a file";
        return std::nullopt;
    }
    // One bit for group or others is enough to refuse the file, be it read, write or execute: 0640
    // and 0601 fail, 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        error = "--remote-key-file: other users may read " + path + " (mode " + mode + "); chmod 600 it first";
        return std::nullopt;
    }
    std::ifstream in(path);
    std::string key;
    // An empty file fails here. A file whose first line is blank does not: it yields an empty key,
    // which parseCommandLine() then refuses as too short.
    if (!in || !std::getline(in, key)) {
        error = "--remote-key-file: " + path + " cannot be read";
        return std::nullopt;
    }
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) key.pop_back();
    // Only the end has been trimmed, which takes care of Windows line ends; spaces before the key
    // are part of it.
    return key;
}

}  // namespace

// Expects the arguments without the program's name, which would be refused as an unexpected
// argument. Parsing stops at the first error, and the options read up to then stay in the result.
// Of an option given twice, the later value counts.
CommandLineParse parseCommandLine(const std::vector<std::string>& args) {
    CommandLineParse r;
    CommandLineOptions& o = r.options;
    std::optional<std::string> keyFile;
    for (size_t i = 0; i < args.size() && r.ok(); ++i) {
        const std::string& arg = args[i];
        // Also catches an empty argument and a lone "-", so that arg[1] below can be read.
        if (arg.size() < 2 || arg[0] != '-') {
            r.error = "unexpected argument \"" + arg + "\" (see tolmara --help)";
            break;
        }
        if (arg[1] != '-') {
            if (arg == "-h") {
                o.help = true;
                continue;
            }
            if (arg == "-v") {
                o.version = true;
                continue;
            }
            // One of Qt's: its value, when it takes one, follows it or comes after '='.
            const std::string_view qtName = std::string_view(arg).substr(0, arg.find('='));
            if (isOneOf(qtName, kQtOptionsWithValue)) {
                // Equal sizes mean there was no '=', so the next argument is the value and is
                // stepped over unread: after -platform, the word offscreen would otherwise be an
                // unexpected argument. With '=', the && stops before ++i and nothing is skipped.
                if (qtName.size() == arg.size() && ++i >= args.size()) r.error = arg + " needs a value (see tolmara --help)";
                continue;
            }
            if (isOneOf(arg, kQtFlags)) continue;
            r.error = "unknown option " + arg + " (see tolmara --help)";
            break;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so a value may contain more of them: --show=a=b.sld gives the
        // file a=b.sld.
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // A name added here also needs its branch in the chain below. Without one, its value would
        // be taken and silently dropped.
        const bool takesValue = name == "--output" || name == "--show" || name == "--remote" ||
                                name == "--remote-key" || name == "--osc" || name == "--osc-allow" ||
                                name == "--timecode" || name == "--remote-key-file" || name == "--priority" ||
                                name == "--follow" || name == "--midi" || name == "--midi-profile";
        const bool isFlag = name == "--restore" || name == "--headless" || name == "--force" || name == "--help" ||
                            name == "--version";
        if (!takesValue && !isFlag) {
            r.error = "unknown option " + name + " (see tolmara --help)";
            break;
        }
        if (isFlag) {
            // Tests for the '=' and not for text after it, so "--headless=" is refused too.
            if (inlineValue) {
                r.error = name + " takes no value";
                break;
            }
            // Parsing goes on after --help and --version, so a wrong option behind them is still
            // reported.
            if (name == "--restore") o.restore = true;
            if (name == "--headless") o.headless = true;
            if (name == "--force") o.force = true;
            if (name == "--help") o.help = true;
            if (name == "--version") o.version = true;
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: "--show --headless" loads a file
            // named --headless. An empty value, as from "--show=", is left to the option's own
            // check.
            value = args[++i];
        } else {
            r.error = name + " needs a value (see tolmara --help)";
            break;
        }
        std::string error;
        if (name == "--output") {
            o.output = parseOutputChoice(value, error);
            if (!o.output) r.error = "--output: " + error;
        } else if (name == "--follow") {
            o.follow = parseFollowTarget(value, error);
            if (!o.follow) r.error = "--follow: " + error;
        } else if (name == "--priority") {
            o.priority = parsePriority(value, error);
            if (!o.priority) r.error = "--priority: " + error;
        } else if (name == "--show") {
            if (value.empty()) r.error = "--show needs a file name";
            else o.showFile = value;
        } else if (name == "--remote" || name == "--osc") {
            auto address = parseListenAddress(value, error);
            // One branch serves both listeners; the conditional picks the field to assign.
            if (!address) r.error = name + ": " + error;
            else (name == "--remote" ? o.remote : o.osc) = *address;
        } else if (name == "--remote-key-file") {
            if (value.empty()) r.error = "--remote-key-file needs a file name";
            else keyFile = value;
        } else if (name == "--timecode") {
            o.timecode = parseTimecodeChoice(value);
            // "off" is a value of its own and not the same as leaving the option out: it is
            // stored, and so overrides timecode= in the settings file.
            if (!o.timecode) r.error = "--timecode: \"" + value + "\" is not mtc, ltc or off";
        } else if (name == "--midi") {
            o.midi = parseMidiApiChoice(value);
            if (!o.midi) r.error = "--midi: \"" + value + "\" is not alsa, jack or off";
        } else if (name == "--midi-profile") {
            if (!isProfileId(value)) {
                r.error = "--midi-profile: \"" + value +
                          "\" is no profile name (a profile file's name without .json: letters, digits, _ and -)";
            } else {
                o.midiProfile = value;
            }
        } else if (name == "--osc-allow") {
            // Refuses only a list made of nothing but spaces and commas; the addresses themselves
            // are not checked at this point.
            if (value.find_first_not_of(" ,") == std::string::npos) r.error = "--osc-allow needs one address or more";
            else o.oscAllow = value;
        } else if (name == "--remote-key") {
            // The message does not repeat the key, since start-up errors may end up in a log.
            if (value.size() < 16) r.error = "--remote-key: a pass key needs at least 16 characters";
            else o.remoteKey = value;
        }
    }
    // Waits until the loop is done, so that the clash with --remote-key is found in either order
    // and the file is not opened when another option is wrong.
    if (r.ok() && keyFile) {
        if (o.remoteKey) {
            r.error = "--remote-key and --remote-key-file: give one of them";
        } else if (auto key = readKeyFile(*keyFile, r.error)) {
            if (key->size() < 16) r.error = "--remote-key-file: a pass key needs at least 16 characters";
            else o.remoteKey = std::move(*key);
        }
    }
    // The environment comes last, and a variable set to nothing counts as not set. One that is too
    // short is an error even when --remote is not given.
    if (r.ok() && !o.remoteKey) {
        if (const char* env = std::getenv("TOLMARA_REMOTE_KEY"); env && *env) {
            if (std::string_view(env).size() < 16) r.error = "TOLMARA_REMOTE_KEY: a pass key needs at least 16 characters";
            else o.remoteKey = env;
        }
    }
    return r;
}

// The command line wins over the settings file, and nullopt means no listener. A bad address in
// the file is only reported, unlike one on the command line, which is a parse error. The key is
// the setting's name, and what is the word for the listener in the message.
std::optional<ListenAddress> listenAddressFor(const std::optional<ListenAddress>& fromCommandLine,
                                              const std::string& settingsPath, const char* key, const char* what) {
    if (fromCommandLine) return fromCommandLine;
    const auto setting = readSettingValue(settingsPath, key);
    if (!setting || setting->empty() || lowered(*setting) == "off") return std::nullopt;
    std::string error;
    auto address = parseListenAddress(*setting, error);
    if (!address) std::fprintf(stderr, "tolmara: %s= in %s: %s; no %s\n", key, settingsPath.c_str(), error.c_str(), what);
    return address;
}

// Always yields a priority: the command line's, else the file's, else the default. A missing or
// blank setting falls back silently, an unreadable one with a notice.
std::uint8_t olaPriorityFor(const std::optional<std::uint8_t>& fromCommandLine, const std::string& settingsPath) {
    if (fromCommandLine) return *fromCommandLine;
    const auto setting = readSettingValue(settingsPath, kPrioritySettingKey);
    if (!setting || trimmed(*setting).empty()) return kDefaultOlaPriority;
    std::string error;
    if (auto p = parsePriority(*setting, error)) return *p;
    std::fprintf(stderr, "tolmara: priority= in %s: %s; frames go at priority %d\n", settingsPath.c_str(), error.c_str(),
                 int{kDefaultOlaPriority});
    return kDefaultOlaPriority;
}

// Ignores case and surrounding spaces, so " LTC " is Ltc. Off is a valid choice; nullopt means the
// text was not understood, an empty one included.
std::optional<TimecodeChoice> parseTimecodeChoice(std::string_view text) {
    const std::string v = lowered(std::string(trimmed(text)));
    if (v == "mtc") return TimecodeChoice::Mtc;
    if (v == "ltc") return TimecodeChoice::Ltc;
    if (v == "off") return TimecodeChoice::Off;
    return std::nullopt;
}

TimecodeChoice timecodeFor(const std::optional<TimecodeChoice>& fromCommandLine, const std::string& settingsPath) {
    if (fromCommandLine) return *fromCommandLine;
    const auto setting = readSettingValue(settingsPath, "timecode");
    if (!setting || trimmed(*setting).empty()) return TimecodeChoice::Off;
    if (auto choice = parseTimecodeChoice(*setting)) return *choice;
    std::fprintf(stderr, "tolmara: timecode= in %s: \"%s\" is not mtc, ltc or off; the events follow mpv\n",
                 settingsPath.c_str(), setting->c_str());
    return TimecodeChoice::Off;
}

std::optional<MidiApiChoice> parseMidiApiChoice(std::string_view text) {
    const std::string v = lowered(std::string(trimmed(text)));
    if (v == "alsa") return MidiApiChoice::Alsa;
    if (v == "jack") return MidiApiChoice::Jack;
    if (v == "off") return MidiApiChoice::Off;
    return std::nullopt;
}

// Gives the same words parseMidiApiChoice() reads. Off leaves the switch for the return below,
// which also covers a value outside the enum.
const char* midiApiText(MidiApiChoice choice) {
    switch (choice) {
    case MidiApiChoice::Alsa: return "alsa";
    case MidiApiChoice::Jack: return "jack";
    case MidiApiChoice::Off: break;
    }
    return "off";
}

MidiApiChoice midiApiFor(const std::optional<MidiApiChoice>& fromCommandLine, const std::string& settingsPath,
                         bool headless) {
    if (fromCommandLine) return *fromCommandLine;
    // Running headless changes only the fallback: midi=jack in the settings file still selects
    // JACK there.
    const MidiApiChoice fallback = headless ? MidiApiChoice::Off : MidiApiChoice::Alsa;
    const auto setting = readSettingValue(settingsPath, "midi");
    if (!setting || trimmed(*setting).empty()) return fallback;
    if (auto choice = parseMidiApiChoice(*setting)) return *choice;
    std::fprintf(stderr, "tolmara: midi= in %s: \"%s\" is not alsa, jack or off; MIDI is %s\n", settingsPath.c_str(),
                 setting->c_str(), midiApiText(fallback));
    return fallback;
}

// Allows neither '/' nor '.', so an ID such as ../x cannot lead out of a folder when used as a
// file name. The empty text needs its own test, because all_of is true for it.
bool isProfileId(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string midiProfileFor(const std::optional<std::string>& fromCommandLine, const std::string& settingsPath) {
    if (fromCommandLine) return *fromCommandLine;
    const auto setting = readSettingValue(settingsPath, "midi_profile");
    if (!setting || trimmed(*setting).empty()) return kDefaultMidiProfile;
    // Trimmed before the check, so spaces around the name in the settings file do no harm;
    // --midi-profile takes its value exactly as given. The notice below shows the setting
    // untrimmed.
    const std::string id(trimmed(*setting));
    if (isProfileId(id)) return id;
    std::fprintf(stderr, "tolmara: midi_profile= in %s: \"%s\" is no profile name; the desk's own MIDI ports use %s\n",
                 settingsPath.c_str(), setting->c_str(), kDefaultMidiProfile);
    return kDefaultMidiProfile;
}

}  // namespace tolmara
