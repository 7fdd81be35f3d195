// SPDX-License-Identifier: Apache-2.0
// MTC read from JACK MIDI: a client "tolmara-timecode" with one input port,
// "mtc_in", connected by itself to every MIDI output of the JACK server (it
// looks again once a second, so a sender that comes later is heard too).
// Quarter frames and full frames are read on JACK's process thread, each
// stamped with the time its cycle says it arrived, and handed to the player.
#pragma once

#include <atomic>
#include <thread>

#include "events/MtcReader.h"
#include "events/TimecodePlayer.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tolmara {

class JackMtcInput : public TimecodeInput {
public:
    static constexpr const char* kClientName = "tolmara-timecode";
    static constexpr const char* kPortName = "mtc_in";

    ~JackMtcInput() override;
    bool open(TimecodePlayer& to, std::string& error) override;
    void close() override;

    // Quarter frames and sets read so far (any thread).
    std::int64_t quarterFrames() const { return quarterFrames_.load(); }
    std::int64_t setsCompleted() const { return sets_.load(); }

private:
    static int process(unsigned frames, void* self);
    void connectSenders();

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    TimecodePlayer* to_ = nullptr;
    MtcReader reader_;
    std::int64_t jackToSteadyUs_ = 0;
    std::thread scanner_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> quarterFrames_{0};
    std::atomic<std::int64_t> sets_{0};
};

}  // namespace tolmara
