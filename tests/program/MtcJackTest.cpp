// SPDX-License-Identifier: Apache-2.0
// MTC end to end through a private JACK server: a JACK client sends quarter
// frames at 25 fps, each at its exact sample, and the events list on the
// program's real clock fires an event when the timecode reaches it.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "QtTestLoop.h"
#include "events/EventsPanel.h"
#include "events/JackMtcInput.h"
#include "events/TimecodePlayer.h"
#include "platform/ScriptedDialogs.h"
#include "program/QtScheduler.h"

namespace tolmara::testing {
namespace {

// jackd --no-realtime on the dummy driver under a name of its own, which
// this process's JACK clients then use; stopped by its pid.
class PrivateJack {
public:
    PrivateJack() {
        name_ = "tolmara-tc-" + std::to_string(getpid());
        pid_ = fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("jackd", "jackd", "--no-realtime", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        // The probes before the server is up would each say so.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            jack_status_t st{};
            if (jack_client_t* c = jack_client_open("probe", JackNoStartServer, &st)) {
                jack_client_close(c);
                up_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivateJack() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unsetenv("JACK_DEFAULT_SERVER");
    }
    bool up() const { return up_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// Sends MTC from a timecode at 25 fps: quarter frame k at exactly
// startFrame + k × 480 samples (10 ms at 48 kHz).
class MtcSender {
public:
    MtcSender() {
        jack_status_t st{};
        client_ = jack_client_open("mtc-sender", JackNoStartServer, &st);
        if (!client_) return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &MtcSender::process, this);
        jack_activate(client_);
    }
    ~MtcSender() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && port_; }
    // Starts sending `quarters` quarter frames from `from` 100 ms from now.
    void start(Timecode from, int quarters) {
        from_ = from;
        quarters_ = quarters;
        sentAt_.assign(static_cast<std::size_t>(quarters), 0);
        jackToSteadyUs_ = TimecodePlayer::steadyMicros() - static_cast<std::int64_t>(jack_get_time());
        startFrame_ = jack_frame_time(client_) + 4800;
        started_ = true;
    }
    // When quarter frame k went out, on the steady clock (as JACK's clock
    // placed its sample in the cycle that sent it).
    std::int64_t steadyUsOf(int k) const { return sentAt_[static_cast<std::size_t>(k)]; }
    bool done() const { return sent_.load() >= quarters_; }

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<MtcSender*>(arg);
        void* buf = jack_port_get_buffer(self->port_, n);
        jack_midi_clear_buffer(buf);
        if (!self->started_.load()) return 0;
        const jack_nframes_t cycle = jack_last_frame_time(self->client_);
        for (int k = self->sent_.load(); k < self->quarters_; ++k) {
            const jack_nframes_t due = self->startFrame_ + static_cast<jack_nframes_t>(k) * 480;
            if (static_cast<std::int32_t>(due - cycle) >= static_cast<std::int32_t>(n)) break;
            const std::int32_t at = static_cast<std::int32_t>(due - cycle);
            std::uint8_t qf[8];
            mtcQuarterFrames(self->from_.plusFrames(2 * (k / 8)), qf);
            const std::uint8_t msg[2] = {0xF1, qf[k % 8]};
            const jack_nframes_t offset = static_cast<jack_nframes_t>(at < 0 ? 0 : at);
            jack_midi_event_write(buf, offset, msg, 2);
            self->sentAt_[static_cast<std::size_t>(k)] =
                static_cast<std::int64_t>(jack_frames_to_time(self->client_, cycle + offset)) + self->jackToSteadyUs_;
            self->sent_ = k + 1;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    Timecode from_;
    int quarters_ = 0;
    jack_nframes_t startFrame_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<int> sent_{0};
    std::vector<std::int64_t> sentAt_;
    std::int64_t jackToSteadyUs_ = 0;
};

class StampedActions : public PlaydeskActions {
public:
    void pressChaser(int, int) override {}
    void recallPreset(int p) override { fired.push_back({p, TimecodePlayer::steadyMicros()}); }
    void pressPlayerOff(int) override {}
    void pressChasersOff() override {}
    void pressSubmastersOff() override {}
    void pressPlaydeskOff() override {}
    void pressAuto() override {}
    std::vector<std::pair<int, std::int64_t>> fired;
};

TEST(MtcJack, AnEventFiresWithin40msOfItsTimecode) {
    testApplication();
    PrivateJack jack;
    if (!jack.up()) GTEST_SKIP() << "jackd cannot run here";
    auto input = std::make_unique<JackMtcInput>();
    JackMtcInput* in = input.get();
    TimecodePlayer player("MTC", std::move(input));
    ASSERT_TRUE(player.found()) << player.inputError();
    MtcSender sender;
    ASSERT_TRUE(sender.ok());
    // The desk's input connects to the new sender within a second.
    pause(1300);

    QtScheduler scheduler;
    StampedActions actions;
    ScriptedDialogs dialogs;
    EventsPanel panel(player, actions, dialogs, scheduler);
    panel.addEvent(10010000, 64);   // song 1 at 10,000 ms: 01:00:10:00

    // 3 s from 01:00:09:00: 01:00:10:00 is 25 frames (100 quarter frames) on.
    sender.start(Timecode{1, 0, 9, 0, FrameRate::Fps25}, 300);
    ASSERT_TRUE(waitFor([&] { return sender.done(); }, 6000));
    pause(100);
    ASSERT_EQ(actions.fired.size(), 1u);
    EXPECT_EQ(panel.sync.songBase, 10000000);
    // A JACK server on a machine too loaded to keep its cycles drops the
    // late clients' cycles, and their MIDI with them: the run then says
    // nothing about timing.
    if (in->quarterFrames() < 300) {
        GTEST_SKIP() << "JACK lost " << 300 - in->quarterFrames() << " quarter frames (cycles dropped on a loaded machine)";
    }
    EXPECT_EQ(in->setsCompleted(), 300 / 8);
    const double lateMs = static_cast<double>(actions.fired[0].second - sender.steadyUsOf(100)) / 1000.0;
    std::printf("  fired %.1f ms after the timecode's 01:00:10:00\n", lateMs);
    // JACK's clock placing samples on a loaded machine wanders by a few ms.
    EXPECT_GE(lateMs, -10.0);
    EXPECT_LE(lateMs, 40.0);
}

}  // namespace
}  // namespace tolmara::testing
