// SPDX-License-Identifier: Apache-2.0
#include "program/TimecodeInputs.h"

#include <cstdio>

#include "events/JackMtcInput.h"
#include "events/LtcCapture.h"
#include "events/MpvPlayer.h"
#include "events/MtcReader.h"
#include "events/TimecodePlayer.h"
#include "platform/MidiSystemFeed.h"

namespace tolmara {

namespace {

// MTC from the desk's MIDI ports: quarter frames and full frames as the
// transport stamped them on arrival, read on the event thread.
class MidiPortsMtcInput : public TimecodeInput {
public:
    explicit MidiPortsMtcInput(MidiSystemFeed& feed) : feed_(feed) {}
    // Closing here matters because the subscribed callback holds `this`; a feed that kept it would
    // call into a destroyed object.
    ~MidiPortsMtcInput() override { close(); }
    bool open(TimecodePlayer& to, std::string&) override {
        // Opening again first drops the earlier subscription, so a message is never read twice.
        close();
        // The callback keeps a reference to the player, which therefore has to live until close().
        subscription_ = feed_.subscribe([this, &to](const MidiSystemMessage& m) {
            // Only quarter frames (0xF1) and SysEx (0xF0), which carries the full frames, reach
            // the reader; clock, start and stop are dropped.
            if (m.bytes[0] != 0xF1 && m.bytes[0] != 0xF0) return;
            if (auto p = reader_.take(m.bytes.data(), m.bytes.size(), m.atUs)) to.post(*p);
        });
        return true;
    }
    void close() override {
        if (subscription_ != 0) feed_.unsubscribe(subscription_);
        // Zero stands for no subscription, so a second close() does nothing.
        subscription_ = 0;
    }

private:
    MidiSystemFeed& feed_;
    MtcReader reader_;
    int subscription_ = 0;
};

std::unique_ptr<MusicPlayer> timecodePlayer(const char* kind, std::unique_ptr<TimecodeInput> input) {
    auto player = std::make_unique<TimecodePlayer>(kind, std::move(input));
    // A failed open is only reported: the player is returned all the same, and mpv does not take
    // its place.
    if (!player->found()) {
        std::fprintf(stderr, "tolmara: %s input: %s; the events wait for timecode\n", kind,
                     player->inputError().c_str());
    }
    return player;
}

}  // namespace

std::unique_ptr<MusicPlayer> makeMusicPlayer(TimecodeChoice choice, MidiSystemFeed* midi) {
    switch (choice) {
    case TimecodeChoice::Mtc:
        if (midi) return timecodePlayer("MTC", std::make_unique<MidiPortsMtcInput>(*midi));
        return timecodePlayer("MTC", std::make_unique<JackMtcInput>());
    case TimecodeChoice::Ltc:
        return timecodePlayer("LTC", std::make_unique<LtcCapture>([] {
            return defaultCaptureDevice(TimecodePlayer::steadyMicros);
        }));
    case TimecodeChoice::Off: break;
    }
    return std::make_unique<MpvPlayer>();
}

}  // namespace tolmara
