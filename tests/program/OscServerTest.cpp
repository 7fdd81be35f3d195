// SPDX-License-Identifier: Apache-2.0
// OSC into the desk and feedback out, over real UDP on 127.0.0.1, with the
// desk's clocks on the Qt event loop as in the program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <lo/lo_lowlevel.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "TempFolder.h"
#include "QtTestLoop.h"
#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "program/OscServer.h"
#include "program/QtScheduler.h"

namespace tolmara {
namespace {

// Drives an OSC server with real datagrams and checks both what they do to the desk and what is
// sent back. A fixture builds the desk, starts it and opens the server on a port picked by the
// system; tests then send through OscClient and wait for the effect. Server and clocks run on the
// event loop of the test's own thread, so a packet sent from a test stays in the socket until
// waitFor, pause or processEvents lets the loop turn. UDP may drop packets, so the flood test asks
// for some progress rather than exact counts.
class CountingSink : public FrameSink {
public:
    void submit(const FrameJob&) override { ++frames; }
    // Atomic, so the count can be read on the test's thread whichever thread hands frames in.
    std::atomic<long long> frames{0};
};

// A UDP socket on 127.0.0.1 that speaks OSC through liblo, as a tablet would.
class OscClient {
public:
    explicit OscClient(const char* from = "127.0.0.1", const char* desk = "127.0.0.1") {
        // Non-blocking, because both drain loops read until recv has nothing more to give; a
        // blocking socket would hang there and stop the event loop with it.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::inet_pton(AF_INET, desk, &desk_);
    }
    // Bytes waiting on the socket, read and thrown away.
    size_t drainBytes() {
        size_t total = 0;
        // Larger than the biggest UDP payload, so no datagram is cut short and the total counts
        // whole payloads, without the IP and UDP headers.
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return total;
            total += static_cast<size_t>(got);
        }
    }
    ~OscClient() { ::close(fd_); }
    // The object owns its descriptor; a copy would close the same one a second time.
    OscClient(const OscClient&) = delete;
    OscClient& operator=(const OscClient&) = delete;

    // Sends the bytes exactly as given, which lets tests pass in bundles and data that is not OSC
    // at all.
    void sendRaw(int port, const void* data, size_t size) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = desk_;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One value serves for each tag of its kind: "i" adds `i`, "f" adds `f`, and other letters add
    // nothing. A float message therefore still has to fill the integer's place, as in send(port,
    // path, "f", 0, 0.25f).
    void send(int port, const char* path, const char* types = "", int i = 0, float f = 0.0f) const {
        lo_message m = lo_message_new();
        for (const char* t = types; *t; ++t) {
            if (*t == 'i') lo_message_add_int32(m, i);
            if (*t == 'f') lo_message_add_float(m, f);
        }
        size_t size = 0;
        // Given no buffer, liblo allocates one that the caller must free; it is separate from the
        // message, so both are released below.
        void* data = lo_message_serialise(m, path, nullptr, &size);
        sendRaw(port, data, size);
        std::free(data);
        lo_message_free(m);
    }
    // Every message waiting on the socket.
    std::vector<OscMessage> drain() {
        std::vector<OscMessage> out;
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got <= 0) return out;
            lo_message m = lo_message_deserialise(buffer.data(), static_cast<size_t>(got), nullptr);
            // A datagram that does not parse as a message is passed over, and the loop goes on to
            // the next one.
            if (!m) continue;
            // An OSC message begins with its address as a zero-terminated string, so the start of
            // the buffer can be read as the path.
            OscMessage msg{buffer.data(), {}};
            const char* types = lo_message_get_types(m);
            lo_arg** argv = lo_message_get_argv(m);
            // The type string and argv run in step, one letter per argument, and the string's
            // terminating zero ends the loop. Arguments other than i, f and s are left out of the
            // result.
            for (int k = 0; types[k]; ++k) {
                if (types[k] == 'i') msg.args.push_back(OscArg::integer(argv[k]->i));
                if (types[k] == 'f') msg.args.push_back(OscArg::real(argv[k]->f));
                // liblo keeps a string argument in place inside the union, so the address of `s`
                // is the start of the text.
                if (types[k] == 's') msg.args.push_back(OscArg::text(&argv[k]->s));
            }
            lo_message_free(m);
            out.push_back(std::move(msg));
        }
    }

private:
    int fd_ = -1;
    in_addr desk_{};
};

// Gives each test a running desk and a listening server. Nothing is programmed at first, so a test
// that wants to select a chaser calls program() beforehand.
class OscServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::testApplication();
        desk = std::make_unique<Desk>(dialogs, scheduler, sink);
        desk->start();
        osc = std::make_unique<OscServer>(*desk);
        std::string error;
        // Port 0 asks the system for a free port, so tests running side by side do not collide;
        // the real number is read back just below.
        ASSERT_TRUE(osc->listen("127.0.0.1", 0, error)) << error;
        port = osc->port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        // The server goes first, since it was built on a reference to the desk.
        osc.reset();
        desk.reset();
    }

    PlaybackDesk& play() { return desk->playdesk(); }
    ShowState& state() { return desk->state(); }
    // A one-step chaser holding `level` on every channel, marked programmed.
    void program(int bank, int chaser, int level) {
        // Bank, chaser and step count from 1 here, while channels count from 0.
        for (int ch = 0; ch < kChannels; ++ch) state().chaseLevel(bank, chaser, 1, ch) = level;
        // The button's back colour is what marks a chaser as programmed; levels alone would not
        // do. The arrays count from 0, so program(1, 3, 200) colours players[0].chaserButtons[2].
        play().players[static_cast<size_t>(bank - 1)].chaserButtons[static_cast<size_t>(chaser - 1)].setBack(
            colours::mainDeskBack);
    }
    // Runs the loop until the client has received (now or before) a
    // message matching; everything received is kept in `received`.
    bool receiveWhere(OscClient& client, const std::function<bool(const OscMessage&)>& match, OscMessage* out,
                      int ms = 5000) {
        // Each poll first moves new messages into `received`, then searches the whole list from
        // the oldest. A message that came in during an earlier wait therefore still counts,
        // whatever the order of arrival. A test that cares about fresh messages must clear
        // `received` first.
        return testing::waitFor(
            [&] {
                for (OscMessage& m : client.drain()) received.push_back(std::move(m));
                for (const OscMessage& m : received) {
                    if (!match(m)) continue;
                    if (out) *out = m;
                    return true;
                }
                return false;
            },
            ms);
    }
    // Path and arguments must both be equal, so floats in `wanted` need the same rounding as the
    // value that was sent.
    bool receive(OscClient& client, const OscMessage& wanted) {
        return receiveWhere(client, [&](const OscMessage& m) { return m == wanted; }, nullptr);
    }
    bool receivePath(OscClient& client, const std::string& path, OscMessage& out) {
        return receiveWhere(client, [&](const OscMessage& m) { return m.path == path; }, &out);
    }

    // Desk is built on these three, so they are declared ahead of it and outlive it.
    ScriptedDialogs dialogs;
    QtScheduler scheduler;
    CountingSink sink;
    std::unique_ptr<Desk> desk;
    std::unique_ptr<OscServer> osc;
    int port = 0;
    std::vector<OscMessage> received;
};

TEST_F(OscServerTest, ACommandReachesTheLineAndComesBackAsFeedback) {
    program(1, 3, 200);
    // Submaster 4 holds channel 11 alone at full, so that channel shows how player and submaster
    // combine while channel 1 shows the player by itself.
    for (int ch = 0; ch < kChannels; ++ch) state().submasterLevel(3, ch) = ch == 10 ? 255 : 0;
    OscClient tablet;
    tablet.send(port, "/tolmara/player/1/chaser", "i", 3);
    tablet.send(port, "/tolmara/submaster/4", "f", 0, 0.25f);

    ASSERT_TRUE(receive(tablet, OscMessage{"/tolmara/player/1/chaser", {OscArg::integer(3)}}));
    EXPECT_EQ(state().players[0].chaser, 3);
    // The fader runs upside down: 0.25 of 255 is 63.75, rounded to 64, and the fader stands at 255
    // - 64 = 191. Channel 11 then gets about 64 from the submaster, which loses to the player's
    // 200.
    EXPECT_EQ(play().submasterFaders[3].value(), 255 - 64);
    // Channel 1 from the player, channel 11 the higher of player and submaster.
    ASSERT_TRUE(testing::waitFor([&] { return state().dmxFrame[0] == 200 && state().dmxFrame[10] == 200; }));
    tablet.send(port, "/tolmara/player/1/off");
    tablet.send(port, "/tolmara/submaster/4", "f", 0, 1.0f);
    // With the player off, channel 1 falls to 0; the submaster at full now carries channel 11
    // alone at 255.
    ASSERT_TRUE(testing::waitFor([&] { return state().dmxFrame[0] == 0 && state().dmxFrame[10] == 255; }));
    ASSERT_TRUE(receive(tablet, OscMessage{"/tolmara/submaster/4", {OscArg::real(1.0)}}));
}

TEST_F(OscServerTest, TheOperatorsChangesFollowOnTheTablet) {
    OscClient tablet;
    tablet.send(port, "/tolmara/auto_tempo", "i", 60);  // any message makes it a client
    OscMessage first;
    // Waiting for one known message shows the state is arriving; the pause lets the rest of it
    // come in. It is then thrown away, or an old value could satisfy the checks below.
    ASSERT_TRUE(receivePath(tablet, "/tolmara/master", first));  // the whole state
    testing::pause(100);
    tablet.drain();
    received.clear();

    // Fader value 204 means level 51, reported as 51 / 255 = 0.2. The expected value is narrowed
    // to float because the message carries a 32-bit float.
    play().submasterFaders[1].setValue(255 - 51);  // the operator moves fader 2 to 51
    // The master runs from 0 to 100 and is reversed too: 25 reads as 75 %, sent as 0.75.
    play().masterFader.setValue(25);
    ASSERT_TRUE(receive(tablet, OscMessage{"/tolmara/submaster/2", {OscArg::real(static_cast<float>(51 / 255.0))}}));
    ASSERT_TRUE(receive(tablet, OscMessage{"/tolmara/master", {OscArg::real(static_cast<float>(0.75))}}));
}

TEST_F(OscServerTest, BadMessagesAreAnsweredOnTheErrorAddress) {
    OscClient tablet;
    // No call to program() comes before this, so the chaser exists but holds nothing, and the
    // command must leave the player at 0.
    tablet.send(port, "/tolmara/player/1/chaser", "i", 9);  // not programmed
    OscMessage answer;
    ASSERT_TRUE(receivePath(tablet, kOscErrorPath, answer));
    ASSERT_EQ(answer.args.size(), 1u);
    EXPECT_NE(answer.args[0].s.find("not programmed"), std::string::npos) << answer.args[0].s;
    EXPECT_EQ(state().players[0].chaser, 0);

    const char junk[] = "this is no OSC";
    // sizeof counts the terminating zero, giving 15 bytes. An OSC packet is a multiple of 4 bytes
    // long and starts with '/' or '#', so this fails on both counts.
    tablet.sendRaw(port, junk, sizeof junk);
    tablet.send(port, "/tolmara/preset/40");
    tablet.send(port, "/nowhere", "f", 0, 1.0f);
    std::vector<std::string> errors;
    // Answers may be spread over several polls, so they are collected until three are in. The "not
    // programmed" answer was already taken from the socket above; these three follow the order of
    // sending.
    ASSERT_TRUE(testing::waitFor([&] {
        for (const OscMessage& m : tablet.drain()) {
            if (m.path == kOscErrorPath) errors.push_back(m.args.at(0).s);
        }
        return errors.size() >= 3;
    }));
    EXPECT_EQ(errors[0], "not an OSC message");
    EXPECT_NE(errors[1].find("1..32"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("unknown address /nowhere"), std::string::npos) << errors[2];
}

TEST_F(OscServerTest, ABundleRunsEachOfItsMessages) {
    // The chaser has to be programmed, or the first message of the bundle would be refused and the
    // count would not reach 2.
    program(2, 1, 90);
    // The immediate time tag asks for the messages to be run on arrival rather than at a later
    // time.
    lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message chaser = lo_message_new();
    lo_message_add_int32(chaser, 1);
    lo_message speed = lo_message_new();
    lo_message_add_int32(speed, 40);
    lo_bundle_add_message(b, "/tolmara/player/2/chaser", chaser);
    lo_bundle_add_message(b, "/tolmara/player/2/speed", speed);
    size_t size = 0;
    void* data = lo_bundle_serialise(b, nullptr, &size);
    OscClient tablet;
    tablet.sendRaw(port, data, size);
    std::free(data);
    // Frees the two messages along with the bundle, so they need no lo_message_free of their own.
    lo_bundle_free_recursive(b);
    // One datagram was sent, yet the count is 2: commands are counted per message, not per packet.
    ASSERT_TRUE(testing::waitFor([&] { return osc->commandsRun() == 2; }));
    EXPECT_EQ(state().players[1].chaser, 1);
    EXPECT_EQ(play().players[1].speedBar.value(), 40);
}

TEST_F(OscServerTest, OscsendFromTheCommandLineSelectsAChaser) {
    const QString oscsend = QStandardPaths::findExecutable(QStringLiteral("oscsend"));
    if (oscsend.isEmpty()) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    program(1, 3, 170);
    // This blocks until oscsend has exited, without turning the desk's loop; the datagram waits in
    // the server's socket until waitFor below.
    const int rc = QProcess::execute(oscsend, {QStringLiteral("127.0.0.1"), QString::number(port),
                                               QStringLiteral("/tolmara/player/1/chaser"), QStringLiteral("i"),
                                               QStringLiteral("3")});
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(testing::waitFor([&] { return state().dmxFrame[5] == 170; }));
    EXPECT_EQ(state().players[0].chaser, 3);
}

TEST_F(OscServerTest, OneWakeReadsABoundedBatch) {
    OscClient tablet;
    // Two full batches are queued before the loop turns, so a server without a limit would read
    // more than one batch in its first wake. The remainder keeps the speed between 0 and 198.
    for (int n = 0; n < OscServer::kPacketsPerWake * 2; ++n) tablet.send(port, "/tolmara/player/3/speed", "i", n % 199);
    // One pass of the event loop: the socket is read once, at most one batch.
    QDeadlineTimer deadline(5000);
    while (osc->packetsRead() == 0 && !deadline.hasExpired()) QCoreApplication::processEvents();
    EXPECT_GT(osc->packetsRead(), 0);
    // The remaining packets must still be read in later wakes, which the wait below checks.
    EXPECT_LE(osc->packetsRead(), OscServer::kPacketsPerWake);
    ASSERT_TRUE(testing::waitFor([&] { return osc->packetsRead() == OscServer::kPacketsPerWake * 2; }));
    // Packets are taken in order, so the last one decides. Were a batch 64, the last n would be
    // 127 and the bar would end at 127; from 199 on the count wraps to 0.
    EXPECT_EQ(play().players[2].speedBar.value(), (OscServer::kPacketsPerWake * 2 - 1) % 199);
}

TEST_F(OscServerTest, AFloodLeavesTheClocksRunningAndTheDeskAnswering) {
    program(1, 3, 120);
    program(4, 2, 60);
    // The clocks have been running since SetUp, so progress is measured as a difference from here.
    const long long framesBefore = sink.frames;
    const long long ticksBefore = scheduler.ticksDelivered();
    std::atomic<bool> sent{false};
    // The burst comes from a second thread so that this one can keep turning the event loop, where
    // the server reads and the clocks tick.
    std::thread flood([&] {
        OscClient noisy;
        for (int n = 0; n < 10000; ++n) {
            // Three kinds of valid command and one unknown address, so the error path is loaded as
            // well.
            switch (n % 4) {
            case 0: noisy.send(port, "/tolmara/player/4/chaser", "i", 2); break;
            case 1: noisy.send(port, "/tolmara/submaster/7", "f", 0, static_cast<float>(n % 100) / 100.0f); break;
            case 2: noisy.send(port, "/tolmara/player/2/speed", "i", n % 199); break;
            default: noisy.send(port, "/tolmara/nonsense", "i", n); break;
            }
        }
        sent = true;
    });
    const bool drained = testing::waitFor([&] { return sent.load(); }, 30000);
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // thread that is still joinable ends the process.
    flood.join();
    ASSERT_TRUE(drained);
    // Whatever the kernel kept of the burst is read; the clocks kept going.
    testing::pause(300);
    EXPECT_GT(osc->packetsRead(), 0);
    // These go into the test report as figures; how many packets survive depends on the machine,
    // so they are not compared with a fixed number.
    RecordProperty("packets_read", std::to_string(osc->packetsRead()));
    RecordProperty("frames_meanwhile", std::to_string(sink.frames - framesBefore));
    EXPECT_GT(sink.frames - framesBefore, 0);
    EXPECT_GT(scheduler.ticksDelivered() - ticksBefore, 0);
    EXPECT_EQ(state().players[3].chaser, 2);

    // And the desk still answers a tablet.
    OscClient tablet;
    tablet.send(port, "/tolmara/player/1/chaser", "i", 3);
    ASSERT_TRUE(receive(tablet, OscMessage{"/tolmara/player/1/chaser", {OscArg::integer(3)}}));
    ASSERT_TRUE(testing::waitFor([&] { return state().dmxFrame[0] == 120; }));
}

TEST_F(OscServerTest, AClientQuietForAMinuteGetsNoMoreFeedback) {
    qint64 now = 0;
    // The server now takes its time from `now`, so a minute of silence is made by adding to a
    // variable. The extra millisecond below puts the client just past the limit.
    osc->setClock([&now] { return now; });
    OscClient tablet;
    tablet.send(port, "/tolmara/auto_tempo", "i", 100);
    ASSERT_TRUE(testing::waitFor([&] { return osc->clientCount() == 1; }));
    now += OscServer::kClientQuietMs + 1;
    ASSERT_TRUE(testing::waitFor([&] { return osc->clientCount() == 0; }));
    // Feedback from before the client was dropped is cleared away, so that whatever arrives later
    // could come only from the fader move.
    tablet.drain();
    play().masterFader.setValue(40);
    // Three feedback periods are long enough for the change to have been sent if the client were
    // still listed.
    testing::pause(3 * OscServer::kFeedbackEveryMs);
    EXPECT_TRUE(tablet.drain().empty());
}

// Mangled messages and bundles, from a fixed seed: none may crash the desk,
// and it answers a good message afterwards.
TEST_F(OscServerTest, MangledPacketsAreSurvived) {
    // The raw material is three well-formed messages and one bundle. Starting from valid packets
    // lets many of the mangled ones get past the first checks and reach deeper parsing.
    std::vector<std::vector<unsigned char>> seeds;
    for (const char* path : {"/tolmara/player/1/chaser", "/tolmara/submaster/4", "/tolmara/preset/5"}) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, 3);
        lo_message_add_float(m, 0.5f);
        lo_message_add_string(m, "text");
        size_t size = 0;
        void* data = lo_message_serialise(m, path, nullptr, &size);
        seeds.emplace_back(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        std::free(data);
        lo_message_free(m);
    }
    {
        // A bundle starts with "#bundle" and its zero, 8 bytes, then an 8-byte time tag; the value
        // 1 means immediately.
        std::vector<unsigned char> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
        const auto& inner = seeds[0];
        const auto n = static_cast<std::uint32_t>(inner.size());
        // The length of each element precedes it as 32 bits, high byte first. The first seed is 28
        // bytes of path, 8 of types and 16 of arguments, so its 52 bytes are written as 0, 0, 0,
        // 52.
        bundle.insert(bundle.end(), {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
        bundle.insert(bundle.end(), inner.begin(), inner.end());
        seeds.push_back(bundle);
    }
    std::uint32_t rng = 12345;
    auto next = [&rng] {
        // Unsigned arithmetic wraps at 32 bits, which makes this a repeatable linear congruential
        // generator. Its low bits repeat after short cycles, so the lowest 8 are shifted out.
        rng = rng * 1664525u + 1013904223u;
        return rng >> 8;
    };
    OscClient noisy;
    for (int n = 0; n < 3000; ++n) {
        // Worked on as a copy, so edits do not pile up in the seeds; one to six edits follow.
        std::vector<unsigned char> p = seeds[next() % seeds.size()];
        const int edits = 1 + static_cast<int>(next() % 6);
        for (int e = 0; e < edits; ++e) {
            switch (next() % 3) {
            case 0: p[next() % p.size()] = static_cast<unsigned char>(next()); break;
            // Cuts to a length between 1 and the present size. A packet is never emptied, so the
            // remainders taken by p.size() cannot divide by zero.
            case 1: p.resize(1 + next() % p.size()); break;
            default: p.insert(p.begin() + static_cast<long>(next() % p.size()), static_cast<unsigned char>(next())); break;
            }
        }
        noisy.sendRaw(port, p.data(), p.size());
        if (n % 100 == 99) testing::pause(5);  // let the desk read
    }
    testing::pause(100);
    program(1, 3, 90);
    OscClient tablet;
    tablet.send(port, "/tolmara/player/1/chaser", "i", 3);
    ASSERT_TRUE(receive(tablet, OscMessage{"/tolmara/player/1/chaser", {OscArg::integer(3)}}));
}

// The fixture's own server already holds `port` on this address, so a second bind has to fail.
TEST_F(OscServerTest, ListeningOnAPortInUseSaysSo) {
    OscServer other(*desk);
    std::string error;
    EXPECT_FALSE(other.listen("127.0.0.1", port, error));
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;
    // The .invalid ending is reserved and does not resolve; with port 0 the host is the reason
    // left for the failure.
    EXPECT_FALSE(other.listen("no.such.host.invalid", 0, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(OscServerTest, TheSettingsFileAsksWhenTheCommandLineDoesNot) {
    testing::TempFolder folder;
    const std::string settings = folder.path("output.conf");
    EXPECT_EQ(startOsc(*desk, std::nullopt, settings), nullptr);  // no file: off
    int freePort = 0;
    {
        // Finds a free port by opening it. The probe closes at the end of this block, which frees
        // the number for startOsc.
        OscServer probe(*desk);
        std::string error;
        ASSERT_TRUE(probe.listen("127.0.0.1", 0, error));
        freePort = probe.port();
    }
    folder.write("output.conf", "output=virtual\nosc=127.0.0.1:" + std::to_string(freePort) + "\n");
    auto fromFile = startOsc(*desk, std::nullopt, settings);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->port(), freePort);
    // Closed before the file changes, so the next calls do not meet a server still holding the
    // port.
    fromFile.reset();
    folder.write("output.conf", "osc=off\n");
    EXPECT_EQ(startOsc(*desk, std::nullopt, settings), nullptr);
    folder.write("output.conf", "osc=not a port\n");
    EXPECT_EQ(startOsc(*desk, std::nullopt, settings), nullptr);
    // The command line wins over the file.
    ListenAddress given;
    // Port 0 is accepted from the command line and gives a real port, though the file still holds
    // an unreadable osc line.
    given.port = 0;
    auto fromLine = startOsc(*desk, given, settings);
    ASSERT_NE(fromLine, nullptr);
    EXPECT_GT(fromLine->port(), 0);
}

// Off the loopback OSC takes only the senders it was told to: others get
// nothing done and no answer (127.0.0.2 stands for the desk's address in
// the room, 127.0.0.3 for the lighting tablet, 127.0.0.4 for anyone else).
TEST_F(OscServerTest, OnlyAllowedSendersAreTaken) {
    OscServer room(*desk);
    std::string error;
    // Set before listen, so the list holds from the first packet. Blanks after the comma are
    // accepted.
    ASSERT_TRUE(room.setAllowedSenders("127.0.0.3, 10.0.0.9", error)) << error;
    ASSERT_TRUE(room.listen("127.0.0.2", 0, error)) << error;
    // The fader runs the other way: 0 is the master at 100 %.
    play().masterFader.setValue(0);
    struct Case {
        const char* from;
        int master;
        bool answered;
    };
    // Both senders ask for master 0, which is fader value 100 on the reversed scale. The
    // stranger's request leaves the fader at 0; the listed tablet's moves it to 100.
    const Case cases[] = {{"127.0.0.4", 0, false}, {"127.0.0.3", 100, true}};
    for (const Case& c : cases) {
        OscClient sender(c.from, "127.0.0.2");
        sender.send(room.port(), "/tolmara/master", "i", 0);
        // An unknown address normally draws an error answer, so silence here shows that the
        // stranger is not answered even for mistakes.
        sender.send(room.port(), "/tolmara/no/such/address");
        testing::pause(300);
        EXPECT_EQ(play().masterFader.value(), c.master) << c.from;
        EXPECT_EQ(!sender.drain().empty(), c.answered) << c.from;
    }
    // Both packets of the stranger are counted, and neither of the tablet's.
    EXPECT_EQ(room.packetsRefused(), 2);
    // Entries must be numeric addresses; a host name refuses the list, and the message names the
    // entry.
    EXPECT_FALSE(room.setAllowedSenders("127.0.0.3,desk.local", error));
    EXPECT_NE(error.find("desk.local"), std::string::npos) << error;
}

// Without a list, OSC does not start beyond the loopback; the list may come
// from the command line or the settings file.
TEST_F(OscServerTest, BeyondTheLoopbackOscNeedsAListOfSenders) {
    testing::TempFolder folder;
    const std::string settings = folder.path("output.conf");
    ListenAddress room;
    room.host = "127.0.0.2";
    room.port = 0;
    // No list is given and the settings file does not exist yet, so there is nothing to start
    // with. An unreadable list on the next line is treated the same way.
    EXPECT_EQ(startOsc(*desk, room, settings), nullptr);
    EXPECT_EQ(startOsc(*desk, room, settings, std::string("not-an-address")), nullptr);
    EXPECT_NE(startOsc(*desk, room, settings, std::string("127.0.0.3")), nullptr);
    // Here the address comes from the command line and the list from the file, so the two sources
    // combine.
    folder.write("output.conf", "osc_allow=127.0.0.3,127.0.0.5\n");
    auto fromFile = startOsc(*desk, room, settings);
    ASSERT_NE(fromFile, nullptr);
    play().masterFader.setValue(0);
    OscClient stranger("127.0.0.4", "127.0.0.2");
    stranger.send(fromFile->port(), "/tolmara/master", "i", 0);
    testing::pause(200);
    // Had the message been taken, the fader would stand at 100.
    EXPECT_EQ(play().masterFader.value(), 0);
    EXPECT_EQ(fromFile->packetsRefused(), 1);
}

// A sender that asks for the whole state again and again (or whose address
// someone forged to aim the desk's answers at it) gets no more than the
// budget of bytes per second: 3 s of asking every 5 ms would bring some
// 200 whole states without it.
TEST_F(OscServerTest, FeedbackToOneAddressIsBounded) {
    OscClient tablet;
    const auto started = std::chrono::steady_clock::now();
    size_t bytes = 0;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(3)) {
        tablet.send(port, "/tolmara/subscribe");
        // The pause turns the loop, so the server can read the request and answer before the bytes
        // are counted.
        testing::pause(5);
        bytes += tablet.drainBytes();
    }
    testing::pause(100);
    bytes += tablet.drainBytes();
    // A full second's budget at the start, then a second's worth each second.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(bytes, 0U);
    // The time includes the closing pause. At 3.1 s measured, the limit is 4.1 times
    // kBytesPerSecond: one full budget at the start and 3.1 refilled.
    EXPECT_LE(bytes, static_cast<size_t>(OscServer::kBytesPerSecond * (1.0 + seconds)));
    // The budget refills: a change still reaches the tablet afterwards.
    testing::pause(1100);
    // Whole states still waiting contain /tolmara/master as well; they are thrown away so that the
    // fader move is what gets matched.
    tablet.drainBytes();
    received.clear();
    play().masterFader.setValue(50);
    OscMessage master;
    EXPECT_TRUE(receiveWhere(
        tablet, [](const OscMessage& m) { return m.path == "/tolmara/master"; }, &master));
}

}  // namespace
}  // namespace tolmara
