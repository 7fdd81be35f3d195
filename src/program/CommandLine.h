// SPDX-License-Identifier: Apache-2.0
// The desk's command line: every option, checked before any window or Qt
// application exists, so --help, --version and mistakes need no display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/OutputChoice.h"

namespace tolmara {

// "[ADDR:]PORT" of a listener (--remote, --osc, and their settings keys).
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;
    // "127.0.0.1:8080", "[::1]:8080".
    std::string text() const;
};
// Reads "8080", "0.0.0.0:8080", "localhost:8080" or "[::1]:8080". None with
// error filled when the text is not one of these.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string& error);

// Where a listener is asked for: the command line's address, else the
// settings file's `key=` ("off", in any case, or empty: none). A setting
// that is no address is said on standard error ("...; no <what>").
std::optional<ListenAddress> listenAddressFor(const std::optional<ListenAddress>& fromCommandLine,
                                              const std::string& settingsPath, const char* key, const char* what);

// Whether the host is this machine's loopback as the operator names it
// (127.0.0.1, localhost, ::1). Any other address may let other machines
// in, so listeners there ask for a pass key.
bool isLocalOnlyHost(std::string_view host);

// "[KEY@]HOST:PORT" of a main desk's remote control, for a backup desk.
struct FollowTarget {
    std::string host;
    int port = 0;
    std::string key;
    // "HOST:PORT" (never the key).
    std::string text() const;
};
// Reads "[KEY@]HOST:PORT" (the key is what comes before the last '@';
// HOST:PORT as --remote takes it, the host required). None with error
// filled otherwise.
std::optional<FollowTarget> parseFollowTarget(std::string_view text, std::string& error);
// What the events list follows: mpv, or timecode from MIDI (MTC) or from
// an audio input (LTC).
enum class TimecodeChoice { Off, Mtc, Ltc };
// "mtc", "ltc" or "off", in any case; none when it is not one of them.
std::optional<TimecodeChoice> parseTimecodeChoice(std::string_view text);
// The command line's choice, else the settings file's `timecode=`, else
// off. A setting that is none of the three is said on standard error.
TimecodeChoice timecodeFor(const std::optional<TimecodeChoice>& fromCommandLine, const std::string& settingsPath);

// Which MIDI system the desk's ports live on. Never "whatever RtMidi finds
// first": that tries ALSA only and does not fall back.
enum class MidiApiChoice { Off, Alsa, Jack };
// "alsa", "jack" or "off", in any case; none when it is not one of them.
std::optional<MidiApiChoice> parseMidiApiChoice(std::string_view text);
const char* midiApiText(MidiApiChoice choice);
// The command line's choice, else the settings file's `midi=`, else alsa
// for the windowed desk (a USB controller on a desktop shows up there, also
// under PipeWire) and off for the headless one. A setting that is none of
// the three is said on standard error and the default is used.
MidiApiChoice midiApiFor(const std::optional<MidiApiChoice>& fromCommandLine, const std::string& settingsPath,
                         bool headless);
// A MIDI profile's id as the command line and the settings file name it:
// the profile's file name without ".json", 1..64 of A-Z a-z 0-9 _ -, so that
// it can only ever name a file inside the profile folders.
bool isProfileId(std::string_view text);
// The profile for whatever is connected to the desk's own MIDI ports: the
// command line's, else the settings file's `midi_profile=`, else "generic".
// A setting that is no profile id is said on standard error.
std::string midiProfileFor(const std::optional<std::string>& fromCommandLine, const std::string& settingsPath);
inline constexpr const char* kDefaultMidiProfile = "generic";

struct CommandLineOptions {
    std::optional<OutputChoice> output;
    // Source priority of frames sent to OLA (this run only).
    std::optional<std::uint8_t> priority;
    std::optional<std::string> showFile;
    bool restore = false;
    bool headless = false;
    // Start although another desk runs for this user.
    bool force = false;
    std::optional<ListenAddress> remote;
    // From --remote-key, else the file --remote-key-file names (which only
    // its owner may read), else $TOLMARA_REMOTE_KEY.
    std::optional<std::string> remoteKey;
    std::optional<ListenAddress> osc;
    // A backup desk: the main desk it follows.
    std::optional<FollowTarget> follow;
    // The OSC senders taken ("ADDR[,ADDR...]").
    std::optional<std::string> oscAllow;
    // --timecode: the events follow MTC, LTC or (off) mpv.
    std::optional<TimecodeChoice> timecode;
    // --midi: the MIDI system (alsa, jack) or none.
    std::optional<MidiApiChoice> midi;
    // --midi-profile: the profile of the desk's own MIDI ports.
    std::optional<std::string> midiProfile;
    bool help = false;
    bool version = false;
};

// The source priority for this run: the command line's, else the settings
// file's `priority=`, else 100. A setting that is no priority is said on
// standard error and the default is used.
std::uint8_t olaPriorityFor(const std::optional<std::uint8_t>& fromCommandLine, const std::string& settingsPath);

struct CommandLineParse {
    CommandLineOptions options;
    // A bad command line: what to print (the program exits with status 2).
    std::string error;
    bool ok() const { return error.empty(); }
};

// The arguments after the program name. Options take their value as the
// next argument or after '=' (--show=FILE); -h and -v are --help and
// --version. Qt's own single-dash options (-platform offscreen, -style
// Fusion, -reverse) are passed over, with the value the ones that take one
// need; any other single-dash argument is a mistake.
CommandLineParse parseCommandLine(const std::vector<std::string>& args);

// The text --help prints.
const char* commandLineHelp();
// "tolmara 0.1.0", what --version prints.
std::string versionText();

}  // namespace tolmara
