// SPDX-License-Identifier: Apache-2.0
#include "events/JackMtcInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <chrono>
#include <cstring>
#include <string>

namespace tolmara {

// Feeds MIDI timecode from JACK to the player. open() sets the client, the port, the target and
// the clock offset before it activates the callback, because process() uses them on JACK's own
// thread. A second thread then looks for new senders until stop_ is set. close() joins that thread
// before it closes the client, since connectSenders() still uses it.
JackMtcInput::~JackMtcInput() { close(); }

bool JackMtcInput::open(TimecodePlayer& to, std::string& error) {
    // Ends an earlier session first: assigning to scanner_ while its thread is still joinable
    // would terminate the program.
    close();
    jack_status_t status{};
    client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client_) {
        error = "no JACK server is running (MTC is read from JACK MIDI)";
        return false;
    }
    port_ = jack_port_register(client_, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    to_ = &to;
    // JACK's clock and the desk's steady clock, related once.
    jackToSteadyUs_ = TimecodePlayer::steadyMicros() - static_cast<std::int64_t>(jack_get_time());
    if (!port_ || jack_set_process_callback(client_, &JackMtcInput::process, this) != 0 || jack_activate(client_) != 0) {
        error = "the JACK MIDI input could not be opened";
        jack_client_close(client_);
        client_ = nullptr;
        return false;
    }
    stop_ = false;
    connectSenders();
    scanner_ = std::thread([this] {
        while (!stop_.load()) {
            // Sleeping in ten slices lets close() join within about 0.1 s instead of a whole
            // second, unless a scan is running.
            for (int i = 0; i < 10 && !stop_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!stop_.load()) connectSenders();
        }
    });
    return true;
}

void JackMtcInput::close() {
    stop_ = true;
    if (scanner_.joinable()) scanner_.join();
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    client_ = nullptr;
    port_ = nullptr;
}

void JackMtcInput::connectSenders() {
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    if (!ports) return;
    // The full name is asked for because JACK may rename a client whose name is already taken.
    const std::string own = jack_port_name(port_);
    for (int i = 0; ports[i]; ++i) {
        if (std::strncmp(ports[i], kClientName, std::strlen(kClientName)) == 0) continue;
        if (!jack_port_connected_to(port_, ports[i])) jack_connect(client_, ports[i], own.c_str());
    }
    jack_free(ports);
}

int JackMtcInput::process(unsigned frames, void* arg) {
    auto* self = static_cast<JackMtcInput*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, frames);
    const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size == 0) continue;
        // 0xF1 starts a quarter frame and 0xF0 a system exclusive message, the form a full frame
        // takes.
        if (ev.buffer[0] != 0xF1 && ev.buffer[0] != 0xF0) continue;
        // ev.time counts frames from the start of the cycle: at 48000 Hz, 480 means 10 ms into it.
        const std::int64_t atUs =
            static_cast<std::int64_t>(jack_frames_to_time(self->client_, cycleStart + ev.time)) + self->jackToSteadyUs_;
        if (auto p = self->reader_.take(ev.buffer, ev.size, atUs)) self->to_->post(*p);
        self->quarterFrames_ = self->reader_.quarterFrames();
        self->sets_ = self->reader_.setsCompleted();
    }
    return 0;
}

}  // namespace tolmara
