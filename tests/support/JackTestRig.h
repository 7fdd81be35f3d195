// SPDX-License-Identifier: Apache-2.0
// A private JACK server for tests and benchmarks, and JACK MIDI clients that
// play a control surface or a timecode sender against the desk. Nothing here
// is used by the desk itself.
//
// PrivateJackd runs `jackd -n <name> --no-realtime -d dummy` under a name of
// its own and points this process's JACK clients at it (JACK_DEFAULT_SERVER,
// and JACK_NO_START_SERVER so that nothing starts a server by accident). It
// dies with the process that started it and is stopped by its pid; other
// tests' servers on the same machine are never touched.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/Timecode.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tolmara {

class PrivateJackd {
public:
    // Starts jackd on the dummy driver (sample rate 48 kHz, `period` frames a
    // cycle) and waits until a client can connect. Null with whyNot filled
    // when jackd cannot run here.
    static std::unique_ptr<PrivateJackd> start(std::string& whyNot, int period = 1024);
    ~PrivateJackd();
    PrivateJackd(const PrivateJackd&) = delete;
    PrivateJackd& operator=(const PrivateJackd&) = delete;

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    int period() const { return period_; }
    // Ends the server by its pid (SIGTERM, then SIGKILL) and waits for it.
    void stop();
    // What jackd wrote, for failure messages.
    std::string log() const;

private:
    PrivateJackd() = default;

    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
    int period_ = 1024;
};

// A JACK client with one MIDI output ("out") and one MIDI input ("in"):
// what it is told to send goes out in the next cycle, one JACK event per
// send (so a test can send bytes without a status byte to try running
// status); what arrives is kept with its arrival time.
class JackMidiClient {
public:
    using Clock = std::chrono::steady_clock;
    struct Received {
        std::vector<std::uint8_t> bytes;
        Clock::time_point at;
    };

    // Null with whyNot filled when no server answers.
    static std::unique_ptr<JackMidiClient> open(const std::string& clientName, std::string& whyNot);
    ~JackMidiClient();
    JackMidiClient(const JackMidiClient&) = delete;
    JackMidiClient& operator=(const JackMidiClient&) = delete;

    // "client:out", "client:in" as JACK names them.
    std::string outName() const;
    std::string inName() const;

    // Queues one event for the next cycle.
    void send(std::vector<std::uint8_t> bytes);
    // Every event received so far, in order.
    std::vector<Received> received() const;
    void clearReceived();
    // Waits until pred holds for what was received, or the timeout passes.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& pred, std::chrono::milliseconds timeout) const;

    // Connects two ports by their full names; false when JACK refuses.
    bool connect(const std::string& from, const std::string& to);
    bool disconnect(const std::string& from, const std::string& to);
    bool connected(const std::string& from, const std::string& to) const;
    // Every MIDI port the server knows (full names), outputs or inputs.
    std::vector<std::string> ports(bool outputs) const;
    // Waits until a port whose name contains `part` exists.
    bool waitForPort(const std::string& part, bool output, std::chrono::milliseconds timeout) const;

    jack_client_t* handle() const { return client_; }

private:
    JackMidiClient() = default;
    static int process(unsigned frames, void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> toSend_;
    std::vector<Received> received_;
};

// Sends MTC from a timecode: quarter frame k at exactly startFrame + k × a
// quarter frame's samples, each at its own sample, from a client of its own
// with one MIDI output ("out").
class MtcSender {
public:
    static std::unique_ptr<MtcSender> open(const std::string& clientName, std::string& whyNot);
    ~MtcSender();
    MtcSender(const MtcSender&) = delete;
    MtcSender& operator=(const MtcSender&) = delete;

    std::string outName() const;
    // Whether its output is connected to this port (full name).
    bool connectedTo(const std::string& port) const;
    // Starts sending `quarters` quarter frames from `from`, `leadMs` from now.
    void start(const Timecode& from, int quarters, int leadMs = 100);
    // When quarter frame k went out, on the steady clock in µs (as JACK's
    // clock placed its sample in the cycle that sent it).
    std::int64_t steadyUsOf(int k) const { return sentAt_[static_cast<std::size_t>(k)]; }
    int sent() const { return sent_.load(); }
    bool done() const { return sent_.load() >= quarters_; }

private:
    MtcSender() = default;
    static int process(unsigned frames, void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    Timecode from_;
    int quarters_ = 0;
    std::uint32_t samplesPerQuarter_ = 480;
    std::uint32_t startFrame_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<int> sent_{0};
    std::vector<std::int64_t> sentAt_;
    std::int64_t jackToSteadyUs_ = 0;
};

// The steady clock in µs (the clock the desk stamps MIDI with).
std::int64_t steadyMicrosNow();

}  // namespace tolmara
