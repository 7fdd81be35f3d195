// SPDX-License-Identifier: Apache-2.0
#include "remote/MidiLearn.h"

#include "desk/Desk.h"
#include "platform/FileError.h"

namespace tolmara {

using nlohmann::json;

namespace {

MidiLearnTarget faderTarget(MidiFader::Kind kind, int number, std::string what) {
    // A fader target leaves `press` null and a button target leaves `fader` empty; message() tells
    // the two apart by `fader` alone.
    return MidiLearnTarget{MidiFader{kind, number}, nullptr, std::move(what)};
}
MidiLearnTarget buttonTarget(json press, std::string what) { return MidiLearnTarget{std::nullopt, std::move(press), std::move(what)}; }

std::string portDevice(const std::string& port) {
    // "Pad:Pad MIDI 1" gives "Pad". A name with no colon, or with one at its very start, is kept
    // whole so the status line never shows an empty device.
    const size_t colon = port.find(':');
    return colon == std::string::npos || colon == 0 ? port : port.substr(0, colon);
}

}  // namespace

std::optional<MidiLearnTarget> midiLearnTargetOf(Desk& desk, const Control& c) {
    MainDesk& m = desk.mainDesk();
    // Controls are recognised by address, not by label, so the reference must be to the desk's own
    // object. Profile numbers count from 1 while the arrays count from 0: channelFaders[0] is
    // channel 1. Faders of which there is only one carry the number 0.
    for (int i = 0; i < kChannels; ++i) {
        if (&c == &m.channelFaders[static_cast<size_t>(i)]) {
            return faderTarget(MidiFader::Channel, i + 1, "channel fader " + std::to_string(i + 1));
        }
    }
    if (&c == &m.stepLevelFader) return faderTarget(MidiFader::StepLevel, 0, "STEP LEVEL");
    if (&c == &m.playPauseButton) return buttonTarget({{"runner", "play_pause"}}, "the runner's I> II");
    if (&c == &m.stopButton) return buttonTarget({{"runner", "stop"}}, "the runner's STOP");
    // The play desk's controls exist to compare with only while it is open, so this has to come
    // after the main desk's controls, which can be learned either way.
    PlaybackDesk* pd = desk.playdeskIfOpen();
    if (!pd) return std::nullopt;
    for (int s = 0; s < kSubmasters; ++s) {
        if (&c == &pd->submasterFaders[static_cast<size_t>(s)]) {
            return faderTarget(MidiFader::Submaster, s + 1, "submaster " + std::to_string(s + 1));
        }
    }
    if (&c == &pd->masterFader) return faderTarget(MidiFader::Master, 0, "the master");
    if (&c == &pd->autoTempoBar) return faderTarget(MidiFader::AutoTempo, 0, "the AUTO tempo");
    for (int k = 0; k < kBanks; ++k) {
        PlayerColumn& column = pd->players[static_cast<size_t>(k)];
        const std::string player = "player " + std::to_string(k + 1);
        if (&c == &column.speedBar) return faderTarget(MidiFader::Speed, k + 1, player + "'s speed");
        if (&c == &column.offButton) return buttonTarget({{"player", k + 1}, {"off", true}}, player + " OFF");
        for (int i = 0; i < kChasersPerBank; ++i) {
            if (&c == &column.chaserButtons[static_cast<size_t>(i)]) {
                return buttonTarget({{"player", k + 1}, {"chaser", i + 1}}, player + " chaser " + std::to_string(i + 1));
            }
        }
    }
    for (int p = 0; p < kPresets; ++p) {
        if (&c == &pd->presetButtons[static_cast<size_t>(p)]) {
            return buttonTarget({{"preset", p + 1}}, "preset " + std::to_string(p + 1));
        }
    }
    if (&c == &pd->chasersOffButton) return buttonTarget({{"chasers_off", true}}, "Chasers OFF");
    if (&c == &pd->submastersOffButton) return buttonTarget({{"submasters_off", true}}, "SubMast OFF");
    if (&c == &pd->playdeskOffButton) return buttonTarget({{"playdesk_off", true}}, "PlayDesk OFF");
    if (&c == &pd->autoButton) return buttonTarget({{"auto", "toggle"}}, "AUTO");
    if (&c == &pd->copyToPresetButton) return buttonTarget({{"copy_to_preset", "toggle"}}, "COPY TO PRESET");
    if (&c == &pd->tapButton) return buttonTarget({{"tap", true}}, "TAP");
    return std::nullopt;
}

MidiLearn::MidiLearn(Desk& desk, std::string userFolder) : desk_(desk), userFolder_(std::move(userFolder)) {
    MidiMenu& menu = desk_.midiMenu();
    // The menu's items work only while a MidiLearn exists; the destructor disables them again.
    menu.learnItem.setEnabled(true);
    menu.devicesItem.setEnabled(true);
    menu.learnItem.onClick = [this] { setLearning(!learning()); };
    menu.pick = [this](const Control& c) { return pick(c); };
    menu.devicesItem.onClick = [this] {
        // The lines are filled before the window is shown, so it does not open with old ones while
        // waiting for the first tick.
        refreshDevices();
        desk_.midiMenu().devices.window.show();
        devicesClock_.setEnabled(true);
    };
    menu.devices.closeButton.onClick = [this] { desk_.midiMenu().devices.window.hide(); };
    // The window follows the ports (connections, last messages) while it is
    // shown; the clock stops with it, so an idle desk does not wake for it.
    devicesClock_.setInterval(500);
    devicesClock_.setEnabled(false);
    devicesClock_.onTick = [this] {
        // The tick looks at the window itself, so the clock also stops when the window was hidden
        // by some way other than the close button.
        if (desk_.midiMenu().devices.window.shown()) refreshDevices();
        else devicesClock_.setEnabled(false);
    };
    devicesClock_.attach(&desk_.scheduler());
}

MidiLearn::~MidiLearn() {
    // The clock leaves the scheduler first, then each callback is cleared: they all hold `this`,
    // while the desk and its menu live on after this object.
    devicesClock_.attach(nullptr);
    MidiMenu& menu = desk_.midiMenu();
    menu.learnItem.onClick = nullptr;
    menu.devicesItem.onClick = nullptr;
    menu.devices.closeButton.onClick = nullptr;
    menu.pick = nullptr;
    menu.learnItem.setChecked(false);
    menu.learnItem.setEnabled(false);
    menu.devicesItem.setEnabled(false);
    menu.learnStatus.setVisible(false);
}

bool MidiLearn::learning() const { return desk_.midiMenu().learning(); }

void MidiLearn::setLearning(bool on) {
    MidiMenu& menu = desk_.midiMenu();
    // Both turning on and turning off start from nothing: no control chosen, and no release still
    // awaited from the last one learned.
    target_.reset();
    justLearned_.reset();
    menu.learnItem.setChecked(on);
    menu.learnStatus.setVisible(on);
    if (on) say("MIDI Learn: click a desk fader or button, then move or press the control on the device. Esc leaves Learn.");
    else say("");
}

void MidiLearn::say(std::string text) { desk_.midiMenu().learnStatus.setText(std::move(text)); }

bool MidiLearn::pick(const Control& c) {
    if (!learning()) return false;
    // A control that cannot be paired also clears an earlier choice, so a hardware move cannot go
    // to a control the operator has since clicked away from.
    target_ = midiLearnTargetOf(desk_, c);
    justLearned_.reset();
    if (!target_) {
        say("MIDI Learn: that control cannot be played from MIDI; click a fader or a button of the desk.");
    } else if (target_->fader) {
        say("MIDI Learn: move a fader or knob on the device for " + target_->what + ".");
    } else {
        say("MIDI Learn: press a button or pad on the device for " + target_->what + ".");
    }
    // The click is taken even when the control cannot be learned.
    return true;
}

bool MidiLearn::message(const std::string& port, const std::vector<std::uint8_t>& bytes) {
    if (!learning()) return false;
    // Messages that name no control are left to the caller, even with Learn on.
    std::optional<MidiControl> control = midiControlOf(bytes);
    if (!control) return false;
    const int type = bytes[0] & 0xF0;
    // A note-on with velocity 0 is a release as well: 90 3C 00 means the same as 80 3C 40.
    const bool noteRelease = type == 0x80 || (type == 0x90 && bytes.size() > 2 && bytes[2] == 0);
    const bool ccZero = type == 0xB0 && bytes.size() > 2 && bytes[2] == 0;
    if (!target_) {
        // The release of the button just learned belongs to Learn; the
        // rest plays the desk as always (a learned fader's sweep too).
        if (!justLearned_ || !justLearned_->sameMessage(*control) || justLearned_->fader) return false;
        return noteRelease || ccZero;
    }
    // A release chooses nothing; a CC at 0 is a fader's position, though.
    if (noteRelease || (ccZero && !target_->fader)) return true;
    const std::string heard = control->messageName() + " on channel " + std::to_string(control->channel);
    // A note or program change has no range of positions to give a fader. The target is kept, so
    // the operator can go straight on to move a proper fader.
    if (target_->fader && control->kind != MidiKind::ControlChange) {
        say("MIDI Learn: " + target_->what + " is a fader: move a fader or knob (a CC); " + heard + " cannot move it.");
        return true;
    }
    // The heard message becomes a complete profile entry here: it gets either the fader to move or
    // the command to send, never both.
    if (target_->fader) {
        control->fader = target_->fader;
    } else {
        control->press = target_->press;
    }
    const MidiProfile* current = profileOf ? profileOf(port) : nullptr;
    // The profile in use is copied and extended, so its other controls are kept; a port without
    // one starts a new profile.
    const MidiProfile base = current ? *current : newMidiProfileForPort(port);
    try {
        // Saving comes before any change of state. If it throws, target_ is still set and the next
        // move of the hardware control tries again; the desk control need not be clicked a second
        // time.
        const MidiProfile profile = saveLearnedControl(userFolder_, base, *control);
        say("MIDI Learn: " + heard + " of " + portDevice(port) + " now plays " + target_->what + " (profile \"" +
            profile.id + "\"). Click the next desk control, or Esc to stop.");
        // The order matters: the status text above still reads target_, and `saved` runs last,
        // when Learn is already waiting for the next control.
        justLearned_ = control;
        target_.reset();
        if (saved) saved(profile);
    } catch (const FileError& e) {
        say(std::string("MIDI Learn could not save the profile: ") + e.what());
    }
    return true;
}

void MidiLearn::refreshDevices() {
    MidiDevicesModel& w = desk_.midiMenu().devices;
    // The callback may be unset, which reads the same as having no ports.
    const std::vector<MidiPortInfo> list = ports ? ports() : std::vector<MidiPortInfo>{};
    std::vector<std::string> lines;
    int connected = 0;
    for (const MidiPortInfo& p : list) {
        connected += p.connected ? 1 : 0;
        std::string line = std::string(p.input ? "in   " : "out  ") + p.name + "  |  " +
                           (p.connected ? "connected" : "not connected") + "  |  profile " +
                           (p.profile.empty() ? "none" : p.profile);
        if (p.input) line += "  |  last: " + (p.lastMessage.empty() ? std::string("nothing yet") : p.lastMessage);
        lines.push_back(std::move(line));
    }
    // The list is rebuilt only when a line differs. The clock comes here every 500 ms, and usually
    // nothing has changed. The count is compared first, so the loop never reads past the shown
    // items.
    bool same = static_cast<int>(lines.size()) == w.ports.count();
    for (size_t i = 0; same && i < lines.size(); ++i) same = w.ports.items()[i].text == lines[i];
    if (!same) {
        w.ports.clear();
        for (std::string& l : lines) w.ports.addItem(std::move(l));
    }
    w.summary.setText(list.empty() ? "No MIDI ports: is MIDI on (--midi alsa or jack) and the device plugged in?"
                                   : std::to_string(list.size()) + " ports, " + std::to_string(connected) + " connected");
}

}  // namespace tolmara
