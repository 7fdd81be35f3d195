// SPDX-License-Identifier: Apache-2.0
// The desk's DMX output: frames go to the line writer (decoded on the event
// thread when only the virtual interface takes them); the port choice and
// its reports come back to the desk.
//
// At start-up a machine without a printer port is normal and the virtual
// interface takes the frames silently; once the operator has chosen a port,
// every failure to open it is reported. An OLA universe that olad does not
// serve is always reported, once per outage.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "core/LineWriter.h"
#include "core/Transmitter.h"
#include "desk/Desk.h"

namespace tolmara {

class LineOutput : public FrameSink, public OutputControl {
public:
    explicit LineOutput(LineWriter& writer) : writer_(writer) {}

    void submit(const FrameJob& job) override { writer_.submit(job); }
    // Where frames go from the next one on, as the command line or the
    // settings file say at start-up.
    void useRoute(OutputRoute route) { writer_.setRoute(route); }
    // The operator chose an output: use it and try it afresh.
    void chooseRoute(OutputRoute route) {
        writer_.setRoute(route);
        retryPort();
    }
    OutputRoute route() const { return writer_.route(); }
    void chooseOutput(const OutputChoice& choice) override { chooseRoute(choice.route()); }
    std::optional<OutputChoice> currentChoice() const override {
        const OutputRoute r = writer_.route();
        if (r.kind == OutputRoute::Kind::Ola) return OutputChoice{OutputChoice::Kind::Ola, r.universe, r.address};
        // A printer port that could not be opened leaves the frames to the
        // virtual interface until the operator chooses again.
        if (r.kind == OutputRoute::Kind::Virtual || writer_.printerFellBack()) {
            return OutputChoice{OutputChoice::Kind::Virtual};
        }
        return std::nullopt;  // the show's printer port
    }
    void retryPort() override {
        // Reports still waiting belong to the attempts before this choice.
        while (auto stale = writer_.takeReport()) {
            if (!stale->deviceMissing || chosen_) pending_ = formatted(*stale);
        }
        chosen_ = true;
        writer_.requestRetry();
    }
    std::optional<std::string> takeReport() override {
        if (pending_) {
            auto r = std::move(pending_);
            pending_.reset();
            return r;
        }
        while (auto r = writer_.takeReport()) {
            if (r->deviceMissing && !chosen_) continue;
            return formatted(*r);
        }
        return std::nullopt;
    }
    // Where frames go, with the rate measured there (and olad's source
    // priority, which decides whose frames a shared universe carries).
    std::string target() const override {
        std::string t = writer_.currentTarget();
        double rate = -1.0;
        if (t == LineWriter::kVirtualTarget) rate = writer_.virtualInterface().frameRate();
        if (t.rfind("OLA universe", 0) == 0) {
            rate = writer_.olaFrameRate();
            t += ", priority " + std::to_string(writer_.olaPriority());
        }
        if (rate >= 0.0) {
            char text[48];
            std::snprintf(text, sizeof text, " (%.1f frames/s)", rate);
            t += text;
        }
        return t;
    }

private:
    static std::string formatted(const PortReport& r) {
        if (r.ola) return r.message;
        return r.message + "\nFrames go to the virtual interface until a port opens; choose the port again to retry.";
    }

    LineWriter& writer_;
    bool chosen_ = false;
    std::optional<std::string> pending_;
};

}  // namespace tolmara
