// SPDX-License-Identifier: Apache-2.0
// The desk's MIDI ports through a private JACK server: a JACK client in the
// test plays the control surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "JackTestRig.h"
#include "QtTestLoop.h"
#include "program/MidiTransport.h"

namespace tolmara::testing {
namespace {

using namespace std::chrono_literals;

// Runs a MidiTransport inside a Qt event loop, with separate JACK clients as the gear at the other
// end of the cables. The private server has to be up before a test opens its transport. The
// transport's callbacks append to the fixture's vectors, and a test sends from a client, waits
// until the vectors hold what it needs, then compares them. Nothing empties the vectors between
// the phases of a test, so later checks count on from earlier ones unless the test clears them
// itself.
class MidiTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        std::string whyNot;
        jack = PrivateJackd::start(whyNot);
        ASSERT_TRUE(jack) << whyNot;
    }

    // A transport on the private server; what it says and reads is kept.
    std::unique_ptr<MidiTransport> open(std::function<bool(const std::string&)> wanted = {}) {
        MidiTransport::Options options;
        options.api = MidiApiChoice::Jack;
        options.wanted = std::move(wanted);
        // Handed over with the options, so that a line said during construction is kept too; the
        // two callbacks below can be set only once the object exists.
        options.say = [this](const std::string& line) { lines.push_back(line); };
        // Short, so that a port that comes or goes is noticed within a test's wait; the pauses
        // further down are measured against these 100 ms.
        options.rescanMs = 100;
        auto t = std::make_unique<MidiTransport>(options);
        t->onInput = [this](const std::vector<MidiInput>& batch) {
            batches.push_back(batch.size());
            for (const MidiInput& in : batch) inputs.push_back(in);
        };
        t->onOutputConnected = [this](const std::string& port) { connectedOutputs.push_back(port); };
        return t;
    }
    std::unique_ptr<JackMidiClient> client(const std::string& name) {
        std::string whyNot;
        auto c = JackMidiClient::open(name, whyNot);
        // Not an ASSERT, which needs a function returning void: a failed open is recorded here and
        // the null pointer goes back to the caller.
        EXPECT_TRUE(c) << whyNot;
        return c;
    }
    // Keeps the order of arrival, so a comparison with a whole list checks the order as well as
    // the bytes.
    std::vector<MidiBytes> bytesFrom(const std::string& port) const {
        std::vector<MidiBytes> out;
        for (const MidiInput& in : inputs) {
            if (in.port == port) out.push_back(in.bytes);
        }
        return out;
    }
    // Matches any part of a line, so a short text such as "is gone" counts the lines of every
    // device, while a longer one pins down a single device.
    int linesWith(const std::string& part) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }

    // The transport and the clients are locals of the test body and are destroyed before the
    // fixture, so the server outlives everything connected to it.
    std::unique_ptr<PrivateJackd> jack;
    std::vector<std::string> lines;
    std::vector<MidiInput> inputs;
    std::vector<std::size_t> batches;
    std::vector<std::string> connectedOutputs;
};

TEST_F(MidiTransportTest, MessagesGoBothWaysOnTheDesksOwnPorts) {
    auto midi = open();
    ASSERT_TRUE(midi->active()) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(midi->ownInputName(), "tolmara:in");
    EXPECT_EQ(midi->ownOutputName().substr(0, 8), "tolmara-");
    EXPECT_EQ(linesWith("MIDI on JACK"), 1);
    // The Devices window says whether anything feeds the desk's own ports.
    midi->rescan();
    ASSERT_GE(midi->ports().size(), 2u);
    EXPECT_FALSE(midi->ports()[0].connected) << "nothing feeds the desk's input yet";
    EXPECT_FALSE(midi->ports()[1].connected);
    auto surface = client("surface");
    ASSERT_TRUE(surface->connect(surface->outName(), midi->ownInputName()));
    ASSERT_TRUE(surface->connect(midi->ownOutputName(), surface->inName()));
    // Asked for directly, so the connected flags are read afresh without waiting for the next
    // periodic scan.
    midi->rescan();
    EXPECT_TRUE(midi->ports()[0].connected);
    EXPECT_TRUE(midi->ports()[1].connected);

    // Taken before the first send: together with the reading after arrival it brackets the time
    // stamp, which must be on the same steady clock.
    const std::int64_t before = steadyMicrosNow();
    surface->send({0x90, 56, 127});
    // Ten bytes from F0 to F7, the length the port's last message shows below, even though the
    // clock is sent after it.
    surface->send({0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x00, 0x0A, 0x00, 0xF7});
    surface->send({0xF8});
    ASSERT_TRUE(waitFor([&] { return inputs.size() >= 3; }, 3000));
    EXPECT_EQ(bytesFrom("tolmara:in"),
              (std::vector<MidiBytes>{{0x90, 56, 127}, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x00, 0x0A, 0x00, 0xF7}, {0xF8}}));
    EXPECT_TRUE(inputs[0].own);
    EXPECT_GE(inputs[0].atUs, before);
    EXPECT_LE(inputs[0].atUs, steadyMicrosNow());

    // Something connected by hand to the desk's output wants the whole picture.
    ASSERT_TRUE(waitFor([&] { return !connectedOutputs.empty(); }, 2000));
    EXPECT_EQ(connectedOutputs[0], midi->ownOutputName());
    EXPECT_TRUE(midi->send(midi->ownOutputName(), {0x90, 56, 1}));
    // No port has this name, so send reports false.
    EXPECT_FALSE(midi->send("nobody:in", {0x90, 56, 1}));
    EXPECT_TRUE(surface->waitFor([](const auto& got) { return !got.empty(); }, 2000ms));
    EXPECT_EQ(surface->received()[0].bytes, (MidiBytes{0x90, 56, 1}));

    // The Devices window's view: the own ports, and the last message read.
    const auto ports = midi->ports();
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "tolmara:in");
    EXPECT_EQ(ports[0].lastMessage, "SysEx (10 bytes)") << "a clock is not worth showing";
}

TEST_F(MidiTransportTest, ControllerMovesCollapseWhileClocksAndNotesAllArrive) {
    auto midi = open();
    ASSERT_TRUE(midi->active());
    auto surface = client("surface");
    ASSERT_TRUE(surface->connect(surface->outName(), midi->ownInputName()));
    // The event thread is busy while a sweep and a clock come in together.
    for (int v = 0; v < 100; ++v) {
        surface->send({0xB0, 48, static_cast<std::uint8_t>(v)});
        surface->send({0xF8});
        surface->send({0xB1, 48, static_cast<std::uint8_t>(100 - v)});  // the same controller on channel 2
        surface->send({0xE0, 0, static_cast<std::uint8_t>(v)});
        if (v == 50) surface->send({0x90, 60, 100});
    }
    // Blocks this thread without running the event loop, so all 401 messages pile up before the
    // first is handed over. A wait that processed events would deliver the sweep in several parts,
    // and more than one value per controller would be left.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(waitFor([&] { return !inputs.empty(); }, 2000));
    pause(50);
    std::vector<MidiBytes> moves, clocks, notes;
    for (const MidiInput& in : inputs) {
        if (in.bytes[0] == 0xF8) clocks.push_back(in.bytes);
        else if (in.bytes[0] == 0x90) notes.push_back(in.bytes);
        else moves.push_back(in.bytes);
    }
    EXPECT_EQ(clocks.size(), 100u) << "no clock is ever collapsed";
    EXPECT_EQ(notes.size(), 1u);
    // One move per port, channel and controller, at its latest value.
    EXPECT_EQ(moves, (std::vector<MidiBytes>{{0xB0, 48, 99}, {0xB1, 48, 1}, {0xE0, 0, 99}}));
}

TEST_F(MidiTransportTest, RunningStatusIsFilledInAndACutMessageIsSaid) {
    auto midi = open();
    ASSERT_TRUE(midi->active());
    auto surface = client("surface");
    ASSERT_TRUE(surface->connect(surface->outName(), midi->ownInputName()));
    // Each its own JACK event: the second leans on the first's status.
    surface->send({0xB0, 48, 10});
    // Two data bytes without a status: they take over 0xB0 from the message before and arrive as
    // B0 49 20.
    surface->send({49, 20});
    // A note-on needs two data bytes and this has one. It must not reach the inputs, nor spoil the
    // note-off after it, so three of the four messages arrive.
    surface->send({0x90, 60});
    surface->send({0x80, 60, 0});
    ASSERT_TRUE(waitFor([&] { return inputs.size() >= 3; }, 3000));
    EXPECT_EQ(bytesFrom("tolmara:in"), (std::vector<MidiBytes>{{0xB0, 48, 10}, {0xB0, 49, 20}, {0x80, 60, 0}}));
    ASSERT_TRUE(waitFor([&] { return linesWith("cut short") == 1; }, 1000));
    EXPECT_EQ(linesWith("tolmara:in: a note-on message was cut short"), 1);
}

TEST_F(MidiTransportTest, ADeviceIsFoundLostAndFoundAgainByName) {
    auto midi = open([](const std::string& name) { return name.find("fake-apc") != std::string::npos; });
    ASSERT_TRUE(midi->active());
    // Opened before the device, so by the time the device is reported the keyboard has been there
    // to be found as well.
    auto other = client("keyboard");  // no profile names it: left alone
    auto device = client("fake-apc");
    ASSERT_TRUE(waitFor([&] { return linesWith("fake-apc connected") == 1; }, 3000));
    // One line for the device, naming both directions.
    EXPECT_EQ(linesWith("fake-apc connected (reading fake-apc:out, sending to fake-apc:in)"), 1);
    EXPECT_EQ(linesWith("keyboard"), 0);
    // Port names are from the device's side: the desk sends to its "in" port, and only that
    // direction is announced as an output.
    EXPECT_EQ(connectedOutputs, std::vector<std::string>{"fake-apc:in"});
    device->send({0x90, 56, 127});
    ASSERT_TRUE(waitFor([&] { return !bytesFrom("fake-apc:out").empty(); }, 3000));
    EXPECT_FALSE(inputs.back().own);
    EXPECT_TRUE(midi->send("fake-apc:in", {0x90, 56, 1}));
    EXPECT_TRUE(device->waitFor([](const auto& got) { return !got.empty(); }, 2000ms));

    // Unplugged: said once; the desk runs on.
    device.reset();
    ASSERT_TRUE(waitFor([&] { return linesWith("fake-apc is gone") == 1; }, 3000));
    // About three scans long, time enough for a repeated line to show up.
    pause(300);
    EXPECT_EQ(linesWith("is gone"), 1) << "one line for the device, not one per direction";
    EXPECT_FALSE(midi->send("fake-apc:in", {0x90, 56, 1}));

    // Plugged in again: connected again by its name, with the whole picture.
    inputs.clear();
    device = client("fake-apc");
    ASSERT_TRUE(waitFor([&] { return linesWith("fake-apc connected") == 2; }, 3000));
    // The list still holds the first connection, so the second entry is the new one.
    ASSERT_TRUE(waitFor([&] { return connectedOutputs.size() == 2; }, 3000));
    device->send({0x90, 57, 127});
    ASSERT_TRUE(waitFor([&] { return !bytesFrom("fake-apc:out").empty(); }, 3000));
    EXPECT_EQ(bytesFrom("fake-apc:out")[0], (MidiBytes{0x90, 57, 127}));
}

// Where the MIDI system is missing, one line says so, nothing else is
// printed, and the desk runs on without MIDI.
TEST_F(MidiTransportTest, NoJackServerIsSaidOnce) {
    ::setenv("JACK_DEFAULT_SERVER", ("tolmara-none-" + std::to_string(::getpid())).c_str(), 1);
    ::testing::internal::CaptureStderr();
    // The server name now points at one that was never started, and it must be set before the
    // transport is built. The capture begins earlier as well, because the JACK library itself can
    // print to stderr when it finds no server.
    auto midi = open();
    pause(200);
    // The capture ends and the server name is put back before the first check, since a failing
    // ASSERT leaves the test at once and would carry both over into later tests.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ::setenv("JACK_DEFAULT_SERVER", jack->name().c_str(), 1);
    EXPECT_FALSE(midi->active());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no JACK server"), std::string::npos) << lines[0];
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(midi->send("tolmara-01:out", {0x90, 1, 1}));
    EXPECT_TRUE(midi->ports().empty());
}

TEST_F(MidiTransportTest, AlsaWithoutASequencerIsSaidOnce) {
    // Empty when the machine has a sequencer; the answer picks which of the two outcomes below is
    // expected.
    const std::string missing = MidiTransport::missingSystem(MidiApiChoice::Alsa);
    // Built by hand, because open() always chooses JACK.
    MidiTransport::Options options;
    options.api = MidiApiChoice::Alsa;
    options.say = [this](const std::string& line) { lines.push_back(line); };
    ::testing::internal::CaptureStderr();
    MidiTransport midi(options);
    pause(200);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (!missing.empty()) {
        EXPECT_FALSE(midi.active());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("no ALSA sequencer"), std::string::npos) << lines[0];
        EXPECT_EQ(printed, "");
    } else {
        // A machine with sound: the ports open.
        EXPECT_TRUE(midi.active());
        EXPECT_NE(midi.ownInputName().find("tolmara"), std::string::npos);
    }
}

TEST_F(MidiTransportTest, OffOpensNothingAndSaysNothing) {
    MidiTransport::Options options;
    options.api = MidiApiChoice::Off;
    options.say = [this](const std::string& line) { lines.push_back(line); };
    MidiTransport midi(options);
    EXPECT_FALSE(midi.active());
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tolmara::testing
