// The desk's DMX output: frames go to the line writer's thread; the port
// choice and its reports come back to the desk.
//
// At start-up a machine without a printer port is normal and the virtual
// interface takes the frames silently; once the operator has chosen a port,
// every failure to open it is reported.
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
    // Where frames go, with the rate the virtual interface measures.
    std::string target() const override {
        std::string t = writer_.currentTarget();
        if (t == LineWriter::kVirtualTarget) {
            char rate[48];
            std::snprintf(rate, sizeof rate, " (%.1f frames/s)", writer_.virtualInterface().frameRate());
            t += rate;
        }
        return t;
    }

private:
    static std::string formatted(const PortReport& r) {
        return r.message + "\nFrames go to the virtual interface until a port opens; choose the port again to retry.";
    }

    LineWriter& writer_;
    bool chosen_ = false;
    std::optional<std::string> pending_;
};

}  // namespace tolmara
