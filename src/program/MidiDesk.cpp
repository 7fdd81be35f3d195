// SPDX-License-Identifier: Apache-2.0
#include "program/MidiDesk.h"

#include <algorithm>
#include <cmath>

#include "desk/Desk.h"

namespace tolmara {

MidiDesk::MidiDesk(Parts parts)
    : desk_(parts.desk),
      transport_(parts.transport),
      profiles_(std::move(parts.profiles)),
      ownProfile_(std::move(parts.ownProfile)),
      say_(std::move(parts.say)) {
    for (const std::string& line : profiles_.lines) say_("MIDI: " + line);
    // An unknown id falls back to the default profile, or to none if that is missing too; the own
    // ports then have no surface.
    if (!profiles_.find(ownProfile_)) {
        const std::string chosen = ownProfile_;
        ownProfile_ = profiles_.find(kDefaultMidiProfile) ? kDefaultMidiProfile : "";
        say_("MIDI: there is no profile \"" + chosen + "\"; the desk's own ports use " +
             (ownProfile_.empty() ? std::string("none") : "\"" + ownProfile_ + "\""));
    }
    heldBack_.setSingleShot(true);
    heldBack_.setTimerType(Qt::PreciseTimer);
    // MidiDesk is not a QObject, so context_ stands in as the receiver and ends the connection
    // when it is destroyed.
    QObject::connect(&heldBack_, &QTimer::timeout, &context_, [this] {
        // Cleared first, so that sendFeedback can set the timer for whatever is still held back.
        heldBackDueMs_ = -1.0;
        sendFeedback(true);
    });
    // The desk's own ports are there from the start.
    surfaceFor(ownProfile_);
}

MidiDesk::~MidiDesk() {
    heldBack_.stop();
    // Empties the list of waiting faders, which would otherwise outlive the surfaces that keep it
    // up to date.
    desk_.midiPickup().set({});
}

double MidiDesk::nowMs() const { return static_cast<double>(desk_.scheduler().nowMs()); }

std::string MidiDesk::profileOf(const std::string& port, bool own) const {
    // The names are checked besides the flag because callers that know just a port's name pass own
    // as false.
    if (own || port == transport_.ownInputName() || port == transport_.ownOutputName()) return ownProfile_;
    const MidiProfile* p = profiles_.forPort(port);
    return p ? p->id : std::string();
}

// Made on first use and shared by the ports of one profile. The pointer is good until useProfiles
// clears the map; null means no such profile.
MidiSurface* MidiDesk::surfaceFor(const std::string& profileId) {
    if (profileId.empty()) return nullptr;
    if (auto it = surfaces_.find(profileId); it != surfaces_.end()) return it->second.get();
    const MidiProfile* profile = profiles_.find(profileId);
    if (!profile) return nullptr;
    auto surface = std::make_unique<MidiSurface>(*profile);
    MidiSurface* s = surface.get();
    surfaces_[profileId] = std::move(surface);
    return s;
}

void MidiDesk::input(const std::vector<MidiInput>& batch) {
    bool any = false;
    for (const MidiInput& in : batch) {
        // Status bytes from 0xF0 up are system messages: a note-on 0x90 goes on, a clock 0xF8 does
        // not.
        if (in.bytes.empty() || in.bytes[0] >= 0xF0) continue;
        if (learn && learn(in.port, in.bytes)) continue;
        const std::string profile = profileOf(in.port, in.own);
        MidiSurface* surface = surfaceFor(profile);
        if (!surface) {
            // insert tells whether the port is new to the set, so this is said once per port and
            // not for each message.
            if (saidNoProfile_.insert(in.port).second) say_("MIDI: " + in.port + " has no profile; its messages are ignored");
            continue;
        }
        std::vector<std::string> lines;
        const std::vector<nlohmann::json> commands = surface->input(in.bytes, nowMs(), lines);
        for (const std::string& line : lines) say_("MIDI: " + in.port + ": " + line);
        for (const nlohmann::json& command : commands) {
            // A refused command is reported and the rest of the batch still runs.
            const CommandResult result = runRemoteCommand(desk_, command);
            if (!result.ok) say_("MIDI: " + in.port + ": " + command.dump() + ": " + result.error);
        }
        any = true;
    }
    // Once for the whole batch, so the feedback shows the state after its last command.
    if (any) sendFeedback(true);
}

void MidiDesk::afterFrame() { sendFeedback(false); }

void MidiDesk::outputConnected(const std::string& port) {
    if (MidiSurface* surface = surfaceFor(profileOf(port, false))) surface->sendWholePicture();
    sendFeedback(true);
}

// Unforced calls do nothing until the watch or held-back feedback is due, which keeps the state
// from being built on each frame.
void MidiDesk::sendFeedback(bool force) {
    const double now = nowMs();
    const auto nowWhole = static_cast<std::int64_t>(now);
    const bool heldDue = heldBackDueMs_ >= 0 && now >= heldBackDueMs_;
    if (!force && !heldDue && !watch_.due(nowWhole)) return;
    const nlohmann::json state = remoteState(desk_);
    watch_.taken(nowWhole);
    const std::vector<std::string> outputs = transport_.outputs();
    double nextDue = -1.0;
    std::vector<std::string> waiting;
    for (auto& [id, surface] : surfaces_) {
        const auto messages = surface->feedback(state, now);
        // One surface may serve several outputs; each gets the same messages.
        if (!messages.empty()) {
            for (const std::string& port : outputs) {
                if (profileOf(port, false) != id) continue;
                for (const auto& m : messages) transport_.send(port, m);
            }
        }
        const double due = surface->nextFeedbackDueMs();
        // Keeps the earliest due time over the surfaces; a negative one means nothing is held
        // back.
        if (due >= 0 && (nextDue < 0 || due < nextDue)) nextDue = due;
        for (const auto& name : surface->waiting()) {
            const std::string fader = name.get<std::string>();
            if (std::find(waiting.begin(), waiting.end(), fader) == waiting.end()) waiting.push_back(fader);
        }
    }
    desk_.midiPickup().set(std::move(waiting));
    // The timer is set again only for an earlier time or when it is not running. Rounding up keeps
    // it from firing too soon: due in 12.3 ms becomes 13 ms, and a time already past becomes 0.
    if (nextDue >= 0 && (heldBackDueMs_ < 0 || nextDue < heldBackDueMs_ || !heldBack_.isActive())) {
        heldBackDueMs_ = nextDue;
        heldBack_.start(std::max(0, static_cast<int>(std::ceil(nextDue - now))));
    }
}

std::vector<MidiPortInfo> MidiDesk::ports() const {
    std::vector<MidiPortInfo> list;
    for (const MidiPortState& p : transport_.ports()) {
        list.push_back({p.name, p.input, p.connected, profileOf(p.name, p.own), p.lastMessage});
    }
    return list;
}

void MidiDesk::useProfiles(MidiProfileSet profiles) {
    profiles_ = std::move(profiles);
    // The surfaces were made from the old profiles, so they go, and with them their record of what
    // the devices show. That is why connected outputs are sent the whole picture below.
    surfaces_.clear();
    // A port still without a profile is reported once more.
    saidNoProfile_.clear();
    if (!profiles_.find(ownProfile_)) ownProfile_ = kDefaultMidiProfile;
    surfaceFor(ownProfile_);
    for (const std::string& port : transport_.outputs()) {
        if (MidiSurface* s = surfaceFor(profileOf(port, false))) s->sendWholePicture();
    }
    sendFeedback(true);
}

}  // namespace tolmara
