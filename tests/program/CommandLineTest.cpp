// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <sys/stat.h>

#include "TempFolder.h"
#include "program/CommandLine.h"

namespace tolmara {
namespace {

// Feeds argument lists straight to parseCommandLine and checks the options it returns or the error
// text it gives. Where a settings file also has a say, the parsed choice and the file's path go on
// to timecodeFor, midiApiFor or midiProfileFor, which settle the final value. The pass key tests
// add two more sources, a key file and an environment variable, which must be in place before the
// parse. Most checks are tables of cases run through one loop, so a new case is usually one more
// row.
CommandLineParse parse(std::vector<std::string> args) { return parseCommandLine(args); }

// Writes the settings file with `text` (none for nullptr), then reads the
// command line.
CommandLineParse parseWithSettings(const std::string& settings, const char* text, std::vector<std::string> args) {
    // The table tests use one path for all their rows, so a file left by the row before must go
    // first. Removing a file that is not there is no error.
    std::filesystem::remove(settings);
    // The stream is a temporary: it is closed, and the text written out, at the end of this
    // statement, before anything reads the file.
    if (text) std::ofstream(settings) << text;
    return parse(std::move(args));
}

TEST(CommandLine, ReadsEveryOption) {
    // Both ways of giving a value are mixed here, as the next argument and after an equals sign
    // (--osc=9000). The show path holds a space and must stay one argument.
    const auto r = parse({"--output", "ola:3@257", "--priority", "90", "--show", "/tmp/a show.sld", "--restore",
                          "--headless", "--remote", "0.0.0.0:8080", "--remote-key", "abcdefgh12345678", "--osc=9000",
                          "--osc-allow", "10.0.0.5,10.0.0.6", "--force", "--help", "--version"});
    ASSERT_TRUE(r.ok()) << r.error;
    // The parse must have succeeded before the options are looked at, and each optional part is
    // asserted before it is dereferenced below.
    const CommandLineOptions& o = r.options;
    ASSERT_TRUE(o.output);
    EXPECT_EQ(o.output->text(), "ola:3@257");
    EXPECT_EQ(o.priority, 90);
    EXPECT_EQ(o.showFile, "/tmp/a show.sld");
    EXPECT_TRUE(o.restore);
    EXPECT_TRUE(o.headless);
    ASSERT_TRUE(o.remote);
    EXPECT_EQ(o.remote->host, "0.0.0.0");
    EXPECT_EQ(o.remote->port, 8080);
    EXPECT_EQ(o.remoteKey, "abcdefgh12345678");
    ASSERT_TRUE(o.osc);
    // Only a port was given for OSC, so the host is filled in with the loopback address.
    EXPECT_EQ(o.osc->host, "127.0.0.1");
    EXPECT_EQ(o.osc->port, 9000);
    EXPECT_EQ(o.oscAllow, "10.0.0.5,10.0.0.6");
    EXPECT_TRUE(o.force);
    // Help and version are plain flags to the parser: they neither end the parse nor hide the
    // options beside them.
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.version);
}

TEST(CommandLine, NothingGivenMeansNoListenersAndNoShow) {
    const auto r = parse({});
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.options.remote);
    EXPECT_FALSE(r.options.osc);
    EXPECT_FALSE(r.options.showFile);
    EXPECT_FALSE(r.options.headless);
}

TEST(CommandLine, ShortHelpAndVersionAreTheLongOnes) {
    EXPECT_TRUE(parse({"-h"}).options.help);
    EXPECT_TRUE(parse({"-v"}).options.version);
    EXPECT_FALSE(parse({"-h"}).options.version);
}

// Scripts and tests start the desk with Qt's own options: they are passed
// over with their values, and the desk's options around them still count.
TEST(CommandLine, QtOptionsArePassedOver) {
    // The rows cover a value in the next argument, a value after an equals sign, and -reverse,
    // which takes none. Skipping too little leaves "offscreen" as an unexpected argument; skipping
    // too much after -reverse would swallow --show and leave a.sld over.
    const std::vector<std::vector<std::string>> cases = {
        {"-platform", "offscreen"}, {"-style", "Fusion"}, {"-style=Fusion"},         {"-display", ":1"},
        {"-reverse"},               {"-geometry", "800x600+0+0"}, {"-stylesheet=desk.qss"}, {"-platformtheme", "gtk3"},
    };
    for (std::vector<std::string> args : cases) {
        // With --headless put in front, the Qt option is args[1], which the failure messages below
        // rely on. The loop copies each row because it is changed here.
        args.insert(args.begin(), "--headless");
        args.insert(args.end(), {"--show", "a.sld"});
        const auto r = parse(args);
        ASSERT_TRUE(r.ok()) << args[1] << ": " << r.error;
        EXPECT_TRUE(r.options.headless) << args[1];
        EXPECT_EQ(r.options.showFile, "a.sld") << args[1];
    }
}

TEST(CommandLine, MistakesAreNamed) {
    // Each row pairs the arguments with a piece of the error they must give. Several sit just past
    // a limit: from address 258 the 256 channels would end at 258 + 255 = 513, beyond the 512 of a
    // DMX universe, while 257 ends at 512. Likewise 65536 is one above the highest port, and
    // "fifteen-chars-x" is one character short of 16. Joined short options such as -hv are not
    // split.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--output"}, "--output needs a value"},
        {{"--output", "lpt9"}, "--output:"},
        {{"--output", "ola:1@258"}, "--output: \"ola:1@258\": the desk's 256 channels start at a DMX address from 1 to 257"},
        {{"--priority", "201"}, "--priority: \"201\" is no priority"},
        {{"--priority"}, "--priority needs a value"},
        {{"--remote", "80a"}, "--remote: the port"},
        {{"--remote", "0"}, "--remote: the port"},
        {{"--remote", "65536"}, "--remote: the port"},
        {{"--remote", ":8080"}, "address before the port is empty"},
        {{"--osc", "::1:9000"}, "[ADDR]:PORT"},
        {{"--remote-key", "short"}, "at least 16"},
        {{"--remote-key", "fifteen-chars-x"}, "at least 16"},
        {{"--osc-allow", ","}, "--osc-allow needs one address"},
        {{"--headless=yes"}, "takes no value"},
        {{"show.sld"}, "unexpected argument"},
        {{"--show="}, "needs a file name"},
        {{"-x"}, "unknown option -x"},
        {{"-help"}, "unknown option -help"},
        {{"-hv"}, "unknown option -hv"},
        {{"--platform", "offscreen"}, "unknown option --platform"},
        {{"--headless", "-platform"}, "-platform needs a value"},
        {{"--timecode", "smpte"}, "--timecode: \"smpte\" is not mtc, ltc or off"},
        {{"--timecode"}, "--timecode needs a value"},
        {{"--midi", "coremidi"}, "--midi: \"coremidi\" is not alsa, jack or off"},
        {{"--midi-profile", "../../etc/passwd"}, "--midi-profile: \"../../etc/passwd\" is no profile name"},
        {{"--midi-profile", "apc-mini.json"}, "is no profile name"},
        {{"--midi-profile="}, "is no profile name"},
        {{"--midi-profile", std::string(65, 'a')}, "is no profile name"},
    };
    for (const auto& [args, expected] : cases) {
        const auto r = parse(args);
        EXPECT_FALSE(r.ok()) << args[0];
        // Only a part of the message has to match, so the wording around it may change without
        // touching the table.
        EXPECT_NE(r.error.find(expected), std::string::npos) << r.error;
    }
}

TEST(CommandLine, TimecodeFromTheCommandLineOrTheSettingsFile) {
    testing::TempFolder folder;
    const std::string settings = folder.path("tolmara.conf");
    // The rows also fix how values are read: letter case does not matter in either place, and
    // spaces around the file's value are dropped, so "timecode= Ltc " gives Ltc. An empty value
    // counts as a wrong one and ends at Off.
    const struct {
        std::vector<std::string> args;
        const char* fileLine;   // nullptr: no settings file
        TimecodeChoice expected;
    } cases[] = {
        {{}, nullptr, TimecodeChoice::Off},
        {{"--timecode", "mtc"}, nullptr, TimecodeChoice::Mtc},
        {{"--timecode=LTC"}, nullptr, TimecodeChoice::Ltc},
        {{}, "timecode=mtc\n", TimecodeChoice::Mtc},
        {{}, "timecode= Ltc \n", TimecodeChoice::Ltc},
        // The command line wins over the file, off included.
        {{"--timecode", "off"}, "timecode=mtc\n", TimecodeChoice::Off},
        // A value that is none of the three is said and leaves mpv.
        {{}, "timecode=smpte\n", TimecodeChoice::Off},
        {{}, "timecode=\n", TimecodeChoice::Off},
    };
    for (const auto& c : cases) {
        const auto r = parseWithSettings(settings, c.fileLine, c.args);
        ASSERT_TRUE(r.ok()) << r.error;
        // The parse is not given the settings path; the file comes in only here, so it must still
        // be as parseWithSettings left it.
        EXPECT_EQ(timecodeFor(r.options.timecode, settings), c.expected) << (c.fileLine ? c.fileLine : "no file");
    }
}

TEST(CommandLine, MidiSystemAndProfileFromTheCommandLineOrTheSettingsFile) {
    testing::TempFolder folder;
    const std::string settings = folder.path("tolmara.conf");
    const struct {
        std::vector<std::string> args;
        const char* fileText;  // nullptr: no settings file
        // Handed to midiApiFor directly rather than through --headless in args. It decides only
        // the default: with midi=jack in the file, a headless row still gets Jack.
        bool headless;
        MidiApiChoice api;
        const char* profile;
    } cases[] = {
        // Windowed: ALSA, where a USB controller shows up; headless: none.
        {{}, nullptr, false, MidiApiChoice::Alsa, "generic"},
        {{}, nullptr, true, MidiApiChoice::Off, "generic"},
        {{"--midi", "jack", "--midi-profile", "apc-mini"}, nullptr, true, MidiApiChoice::Jack, "apc-mini"},
        {{"--midi=OFF"}, nullptr, false, MidiApiChoice::Off, "generic"},
        {{}, "midi=jack\nmidi_profile=nano_2\n", true, MidiApiChoice::Jack, "nano_2"},
        // The command line wins over the file, off included.
        {{"--midi", "off", "--midi-profile", "bcf2000"}, "midi=alsa\nmidi_profile=apc-mini\n", false,
         MidiApiChoice::Off, "bcf2000"},
        // What the file names wrongly is said and the default taken.
        {{}, "midi=winmm\nmidi_profile=../x\n", false, MidiApiChoice::Alsa, "generic"},
        {{}, "midi=winmm\n", true, MidiApiChoice::Off, "generic"},
    };
    for (const auto& c : cases) {
        const auto r = parseWithSettings(settings, c.fileText, c.args);
        ASSERT_TRUE(r.ok()) << r.error;
        const std::string label = c.fileText ? c.fileText : "no file";
        // System and profile are looked up separately, each with its own fallback. With
        // "midi=winmm" and "midi_profile=../x" both are refused, giving Alsa when windowed and the
        // generic profile.
        EXPECT_EQ(midiApiFor(r.options.midi, settings, c.headless), c.api) << label;
        EXPECT_EQ(midiProfileFor(r.options.midiProfile, settings), c.profile) << label;
    }
}

TEST(CommandLine, ListenAddresses) {
    std::string error;
    auto v6 = parseListenAddress("[::1]:7000", error);
    ASSERT_TRUE(v6);
    // The brackets only part an IPv6 address from its port: host holds the bare address, and
    // text() puts them back.
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->text(), "[::1]:7000");
    auto named = parseListenAddress("localhost:7000", error);
    ASSERT_TRUE(named);
    EXPECT_TRUE(isLocalOnlyHost(named->host));
    EXPECT_TRUE(isLocalOnlyHost("127.0.0.1"));
    EXPECT_FALSE(isLocalOnlyHost("127.0.0.2"));
    EXPECT_FALSE(isLocalOnlyHost("0.0.0.0"));
    EXPECT_FALSE(isLocalOnlyHost("192.168.1.5"));
}

TEST(CommandLine, HelpAndVersionTexts) {
    const std::string help = commandLineHelp();
    for (const char* option : {"--remote-key KEY", "--force", "-h, --help", "-v, --version", "-platform"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(versionText().rfind("tolmara ", 0), 0u);
    EXPECT_NE(versionText(), "tolmara unknown");
}

// A key on the command line can be read by every user in the process
// list; a file only its owner reads, or the environment, keeps it private.
TEST(CommandLine, ThePassKeyFromAPrivateFileOrTheEnvironment) {
    testing::TempFolder folder;
    // Makes a key file with exactly the given mode and returns its path. The mode is set after
    // writing, so the umask has no say in it and a read-only file can still be filled.
    const auto keyFile = [&](const char* name, const std::string& text, mode_t mode) {
        folder.write(name, text);
        ::chmod(folder.path(name).c_str(), mode);
        return folder.path(name);
    };
    // This file ends in a newline and the next does not, yet both must give the same key: the line
    // end is no part of it.
    const std::string good = keyFile("good", "file-key-0123456789\n", 0600);
    const std::string readOnly = keyFile("readonly", "file-key-0123456789", 0400);
    const std::string shared = keyFile("shared", "file-key-0123456789\n", 0644);
    const std::string groupRead = keyFile("group", "file-key-0123456789\n", 0640);
    const std::string shortKey = keyFile("short", "short\n", 0600);
    struct Case {
        std::vector<std::string> args;
        const char* environment;  // TOLMARA_REMOTE_KEY, or null
        const char* key;          // what is taken, or null
        const char* error;        // or null
    };
    // The order of the sources shows in the rows: either option beats the environment, but the two
    // options together are an error rather than a choice. A short key is refused from the
    // environment just as from a file.
    const std::vector<Case> cases = {
        {{"--remote-key-file", good}, nullptr, "file-key-0123456789", nullptr},
        {{"--remote-key-file=" + readOnly}, nullptr, "file-key-0123456789", nullptr},
        {{"--remote-key-file", shared}, nullptr, nullptr, "other users may read"},
        {{"--remote-key-file", groupRead}, nullptr, nullptr, "(mode 0640); chmod 600"},
        {{"--remote-key-file", folder.path("none")}, nullptr, nullptr, "is not a file"},
        {{"--remote-key-file", shortKey}, nullptr, nullptr, "at least 16"},
        {{"--remote-key-file", good, "--remote-key", "given-key-0123456789"}, nullptr, nullptr, "give one of them"},
        {{}, "environment-key-0123", "environment-key-0123", nullptr},
        {{"--remote-key", "given-key-0123456789"}, "environment-key-0123", "given-key-0123456789", nullptr},
        {{"--remote-key-file", good}, "environment-key-0123", "file-key-0123456789", nullptr},
        {{}, "short", nullptr, "TOLMARA_REMOTE_KEY: a pass key needs at least 16"},
    };
    for (const Case& c : cases) {
        // The variable is set or cleared before each parse, so a value from the tester's own shell
        // cannot reach a row, and it is cleared again afterwards for the tests that follow.
        if (c.environment) ::setenv("TOLMARA_REMOTE_KEY", c.environment, 1);
        else ::unsetenv("TOLMARA_REMOTE_KEY");
        const auto r = parse(c.args);
        ::unsetenv("TOLMARA_REMOTE_KEY");
        const std::string what = c.args.empty() ? std::string("(no options)") : c.args.back();
        if (c.error) {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << what << ": " << r.error;
        } else {
            EXPECT_TRUE(r.ok()) << what << ": " << r.error;
            // A row without an error must name a key, since a std::string cannot be built from a
            // null pointer.
            EXPECT_EQ(r.options.remoteKey, std::optional<std::string>(c.key)) << what;
        }
    }
}

}  // namespace
}  // namespace tolmara
