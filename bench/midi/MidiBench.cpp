// SPDX-License-Identifier: Apache-2.0
// MIDI on the desk, measured through a private JACK server (period 64
// frames at 48 kHz: 1.3 ms, so JACK itself adds little):
//  - MIDI in to DMX frame: a fader move (CC 48, submaster 1 of the apc-mini
//    profile) from a JACK client to the first frame handed to the line that
//    carries it; median and p99 (goal: at most one transmitter interval);
//  - MIDI in to feedback: a grid press (note 56: player 1 plays chaser 1)
//    to its LED note coming back on the client's input; median and p99
//    (goal p99 ≤ 10 ms);
//  - frame interval p99 for 10 s idle, then for 10 s of a fader swept at
//    full MIDI rate (about 1,000 messages a second): no worse;
//  - idle wake-ups of the desk's event thread with MIDI on, over 10 s
//    (goal ≤ 25 a second), and of all its threads (JACK wakes each client's
//    process thread every cycle, whatever the desk does).
// The desk is the program's own (DeskProgram, headless, --midi jack
// --midi-profile apc-mini) in this process, with a tap on its frames.
// Usage: midi_bench [seconds per frame-interval phase, default 10]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "JackTestRig.h"
#include "desk/Desk.h"
#include "program/DeskProgram.h"
#include "program/MidiTransport.h"

using namespace tolmara;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Every frame's time and its first channel.
class FrameTimes : public FrameSink {
public:
    void submit(const FrameJob& job) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back({Clock::now(), job.frame[0]});
    }
    struct Frame {
        Clock::time_point at;
        std::uint8_t channel1;
    };
    std::mutex mutex;
    std::vector<Frame> frames;
};

// Runs the desk's event loop as the program does, sleeping between events,
// so that its timers and wake-ups are what they are in a running desk.
void run(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Looks at `pred` every millisecond; the times measured are stamped where
// the frame or the message arrives, not here.
bool runUntil(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        run(1);
    }
    return true;
}

// Voluntary context switches of one thread, or of all the process's.
long long switches(const std::string& task) {
    std::ifstream in(task + "/status");
    std::string key;
    long long value = 0;
    while (in >> key) {
        if (key == "voluntary_ctxt_switches:") {
            in >> value;
            return value;
        }
    }
    return 0;
}
// Processor time of the event thread (this process's first), in ms.
double eventThreadCpuMs() {
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long allSwitches() {
    long long total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) total += switches(entry.path());
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const int phaseSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string whyNot;
    auto jack = PrivateJackd::start(whyNot, 64);
    if (!jack) {
        std::fprintf(stderr, "midi_bench: %s\n", whyNot.c_str());
        return 1;
    }
    QCoreApplication app(argc, argv);
    FrameTimes frames;
    DeskProgram::Setup setup;
    setup.options.headless = true;
    setup.options.midiProfile = "apc-mini";
    setup.midi = MidiApiChoice::Jack;
    setup.frameTap = &frames;
    setup.musicPlayer = false;
    setup.quitOnSignals = false;
    setup.announce = false;
    DeskProgram program(setup);
    program.start();
    Desk& desk = program.desk();
    // Submaster 1 holds channel 1 full; chaser 1 of bank 1 is programmed,
    // on every channel but 1, so that only the fader sets channel 1's slot.
    desk.state().submasterLevel(0, 0) = 255;
    for (int step = 1; step <= 4; ++step)
        for (int ch = 2; ch < kChannels; ++ch) desk.state().chaseLevel(1, 1, step, ch) = 60 * step;
    desk.state().stepCount(1, 1) = 4;
    desk.playdesk().players[0].chaserButtons[0].setBack(colours::mainDeskBack);
    run(300);
    MidiTransport* midi = program.midi();
    if (!midi || !midi->active()) {
        std::fprintf(stderr, "midi_bench: the desk's MIDI ports did not open\n");
        return 1;
    }
    auto surface = JackMidiClient::open("bench-surface", whyNot);
    if (!surface || !surface->connect(surface->outName(), midi->ownInputName()) ||
        !surface->connect(midi->ownOutputName(), surface->inName())) {
        std::fprintf(stderr, "midi_bench: the surface could not connect: %s\n", whyNot.c_str());
        return 1;
    }
    run(1500);  // the desk notices its output's connection and sends its picture
    const int interval = desk.mainDesk().transmitterClock.interval();
    std::printf("transmitter interval %d ms, JACK period 64 frames at 48 kHz (1.33 ms)\n", interval);

    // MIDI in to DMX frame.
    {
        std::vector<double> lat;
        for (int i = 0; i < 200; ++i) {
            const std::uint8_t v = i % 2 ? 127 : 0;
            const std::uint8_t want = v ? 255 : 0;
            {
                std::lock_guard<std::mutex> lock(frames.mutex);
                frames.frames.clear();
            }
            const auto sent = Clock::now();
            surface->send({0xB0, 48, v});
            Clock::time_point at{};
            runUntil(
                [&] {
                    std::lock_guard<std::mutex> lock(frames.mutex);
                    for (const auto& f : frames.frames) {
                        if (f.at >= sent && f.channel1 == want) {
                            at = f.at;
                            return true;
                        }
                    }
                    return false;
                },
                2000);
            if (at != Clock::time_point{}) {
                lat.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
            } else {
                std::lock_guard<std::mutex> lock(frames.mutex);
                std::printf("  no frame with channel 1 at %d (%zu frames, last %d)\n", want, frames.frames.size(),
                            frames.frames.empty() ? -1 : frames.frames.back().channel1);
                if (i > 4 && lat.empty()) break;
            }
            run(7 + (i * 29) % 71);  // at every place between two frames
        }
        std::printf("MIDI in -> DMX frame: n=%zu median %.2f ms p99 %.2f ms max %.2f ms (goal <= %d ms)\n", lat.size(),
                    percentile(lat, 0.5), percentile(lat, 0.99), lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()),
                    interval);
    }

    // MIDI in to feedback: note 56 plays chaser 1 on player 1 (LED 1), note
    // 64 switches player 1 off (LED 56 back to 5).
    {
        std::vector<double> lat;
        for (int i = 0; i < 200; ++i) {
            const bool play = i % 2 == 0;
            surface->clearReceived();
            const auto sent = Clock::now();
            surface->send({0x90, static_cast<std::uint8_t>(play ? 56 : 64), 127});
            surface->send({0x80, static_cast<std::uint8_t>(play ? 56 : 64), 0});
            const std::uint8_t wantVelocity = play ? 1 : 5;
            Clock::time_point at{};
            runUntil(
                [&] {
                    for (const auto& r : surface->received()) {
                        if (r.bytes.size() == 3 && (r.bytes[0] & 0xF0) == 0x90 && r.bytes[1] == 56 &&
                            r.bytes[2] == wantVelocity) {
                            at = r.at;
                            return true;
                        }
                    }
                    return false;
                },
                2000);
            if (at != Clock::time_point{}) {
                lat.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
            } else if (i > 4 && lat.empty()) {
                std::printf("  no LED feedback for note 56\n");
                break;
            }
            run(30 + i % 17);  // past the 20 ms spacing of one LED
        }
        std::printf("MIDI in -> LED feedback: n=%zu median %.2f ms p99 %.2f ms max %.2f ms (goal p99 <= 10 ms)\n",
                    lat.size(), percentile(lat, 0.5), percentile(lat, 0.99),
                    lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()));
    }

    // Frame intervals, idle against a full-rate sweep.
    auto intervals = [&](const char* label, bool sweep) {
        {
            std::lock_guard<std::mutex> lock(frames.mutex);
            frames.frames.clear();
        }
        std::atomic<bool> stop{false};
        std::atomic<long long> sentCount{0};
        std::thread sweeper;
        if (sweep) {
            sweeper = std::thread([&] {
                // 31,250 baud, 3 bytes of 10 bits: a message every 0.96 ms.
                auto due = Clock::now();
                int v = 0, dir = 1;
                while (!stop.load()) {
                    due += std::chrono::microseconds(960);
                    std::this_thread::sleep_until(due);
                    surface->send({0xB0, 48, static_cast<std::uint8_t>(v)});
                    ++sentCount;
                    v += dir;
                    if (v == 127 || v == 0) dir = -dir;
                }
            });
        }
        const double cpu0 = eventThreadCpuMs();
        run(phaseSeconds * 1000);
        const double cpuPercent = (eventThreadCpuMs() - cpu0) / (phaseSeconds * 10.0);
        stop = true;
        if (sweeper.joinable()) sweeper.join();
        std::vector<double> gaps;
        {
            std::lock_guard<std::mutex> lock(frames.mutex);
            for (size_t i = 1; i < frames.frames.size(); ++i)
                gaps.push_back(std::chrono::duration<double, std::milli>(frames.frames[i].at - frames.frames[i - 1].at).count());
        }
        std::printf("frame interval %s (%d s%s): n=%zu median %.2f ms p99 %.2f ms max %.2f ms; event thread %.1f %% of a core\n",
                    label, phaseSeconds,
                    sweep ? (", " + std::to_string(sentCount.load() / phaseSeconds) + " messages/s").c_str() : "",
                    gaps.size(), percentile(gaps, 0.5), percentile(gaps, 0.99),
                    gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()), cpuPercent);
    };
    intervals("idle", false);
    intervals("during a full-rate fader sweep", true);
    // The same sweep, sent where the desk does not listen: what the JACK
    // server and the sending thread cost the machine on their own.
    surface->disconnect(surface->outName(), midi->ownInputName());
    intervals("during a sweep the desk does not hear", true);
    surface->connect(surface->outName(), midi->ownInputName());
    run(500);

    // Idle wake-ups.
    {
        const std::string mainTask = "/proc/self/task/" + std::to_string(::getpid());
        const long long main0 = switches(mainTask), all0 = allSwitches();
        run(phaseSeconds * 1000);
        const long long main1 = switches(mainTask), all1 = allSwitches();
        std::printf("idle wake-ups with MIDI on (%d s): event thread %.1f/s (goal <= 25), all threads %.1f/s\n",
                    phaseSeconds, static_cast<double>(main1 - main0) / phaseSeconds,
                    static_cast<double>(all1 - all0) / phaseSeconds);
    }
    surface.reset();
    program.finish(0);
    return 0;
}
