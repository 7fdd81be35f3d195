// SPDX-License-Identifier: Apache-2.0
// The desk's OSC address table, without any transport: an incoming OSC
// message becomes the same command object a phone sends, and what changed
// between two remote states becomes feedback messages on the same
// addresses, so a tablet's faders and buttons follow the desk.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tolmara {

// One OSC argument, as far as the desk reads them: 'i' (int32 or int64),
// 'f' (float32 or double), 's' (string or symbol), 'T'/'F' (true/false);
// any other type keeps its tag and no value.
struct OscArg {
    char type = 'i';
    std::int64_t i = 0;
    double f = 0.0;
    std::string s;

    static OscArg integer(std::int64_t v) { return OscArg{'i', v, 0.0, {}}; }
    static OscArg real(double v) { return OscArg{'f', 0, v, {}}; }
    static OscArg text(std::string v) { return OscArg{'s', 0, 0.0, std::move(v)}; }
    friend bool operator==(const OscArg&, const OscArg&) = default;
};

struct OscMessage {
    std::string path;
    std::vector<OscArg> args;
    friend bool operator==(const OscMessage&, const OscMessage&) = default;
};

inline constexpr const char* kOscPrefix = "/tolmara";
inline constexpr const char* kOscErrorPath = "/tolmara/error";

// What an incoming message asks of the desk.
struct OscRequest {
    enum Kind {
        Command,  // run `command` as a remote command
        Ignore,   // a button's release (argument 0): nothing to do
        Error,    // not a message the desk understands: `error` says why
    } kind = Ignore;
    nlohmann::json command;
    std::string error;
};
OscRequest oscRequest(const OscMessage& message);

// Feedback for what changed from `before` to `after`, two remote states
// (found through their statePatch). A null `before` gives every feedback
// message, for a client that has just appeared.
std::vector<OscMessage> oscFeedback(const nlohmann::json& before, const nlohmann::json& after);

}  // namespace tolmara
