// SPDX-License-Identifier: Apache-2.0
// The desk's remote control, without any transport: the whole state of the
// playback desk as JSON, the difference between two such states, and the
// commands a remote client may send. A command presses the playback desk's
// own buttons and moves its own faders, exactly as a click does, so a
// remote press is refused, marks and beeps just as the operator's would.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Controls.h"

namespace tolmara {

class Desk;

// The whole state a remote client sees (see docs/remote.md for the fields).
nlohmann::json remoteState(Desk& desk);
// The desk's version as the state gives it ("0.1.0"): a backup desk follows
// only a main desk of its own version.
const char* remoteDeskVersion();

// When a transport's copy of remoteState may be out of date: the control
// model changed, or a second has passed. A player's step changes its step
// number and output, which no control shows, so the second is the bound
// on how late such a change can be.
class RemoteStateWatch {
public:
    static constexpr std::int64_t kRecheckMs = 1000;
    bool due(std::int64_t nowMs) const { return Control::changes() != seen_ || nowMs - takenMs_ >= kRecheckMs; }
    // The state was built now.
    void taken(std::int64_t nowMs) {
        seen_ = Control::changes();
        takenMs_ = nowMs;
    }

private:
    std::uint64_t seen_ = 0;
    std::int64_t takenMs_ = 0;
};

// What changed from before to after, in the patch form: an object with only
// the keys whose values differ; an array that keeps its length is given as
// an object of its changed elements keyed by index ("3"), each again in
// this form; anything else is given whole. applyStatePatch(before, patch)
// gives after.
nlohmann::json statePatch(const nlohmann::json& before, const nlohmann::json& after);
// Applies a patch in that form (clients do the same; also used to merge two
// patches that were not yet sent into one).
void applyStatePatch(nlohmann::json& target, const nlohmann::json& patch);

struct CommandResult {
    bool ok = true;
    std::string error;
    // A refusal that says nothing about the command itself: the desk is
    // inside a dialog and takes no remote input until it closes.
    bool busy = false;
};

// Runs one command object, e.g. {"player":1,"chaser":3} or {"preset":5},
// as a handler of the event thread. Every malformed or out-of-range command
// is answered with a clear error and changes nothing. The keys "key" (the
// pass key) and "id" (echoed by the transports) are ignored here.
CommandResult runRemoteCommand(Desk& desk, const nlohmann::json& command);

// Whether key names a command of its own ("player", "preset", "channel" ...),
// as opposed to an argument ("chaser", "level") or nothing the desk knows.
bool isRemoteCommandKey(const std::string& key);

// The one fader a command only moves, named after its key in the state's
// ranges and its number ("level 3", "master", "speed 2", "auto_tempo"),
// when the desk would take that move as it stands; empty for anything else.
// Two moves of one fader in a row leave the desk as the second alone
// would, so a transport may merge a backlog of them into the latest.
std::string remoteFaderOf(Desk& desk, const nlohmann::json& command);

}  // namespace tolmara
