// The desk's DMX output: frames go to the line writer's thread; the port
// choice and its reports come back to the desk.
//
// At start-up a machine without a printer port is normal and the virtual
// interface takes the frames silently; once the operator has chosen a port,
// every failure to open it is reported.
#pragma once

#include "core/LineWriter.h"
#include "core/Transmitter.h"
#include "desk/Desk.h"

namespace tolmara {

class LineOutput : public FrameSink, public OutputControl {
public:
    explicit LineOutput(LineWriter& writer) : writer_(writer) {}

    void submit(const FrameJob& job) override { writer_.submit(job); }
    void retryPort() override {
        chosen_ = true;
        writer_.requestRetry();
    }
    std::optional<std::string> takeReport() override {
        while (auto r = writer_.takeReport()) {
            if (r->deviceMissing && !chosen_) continue;
            return r->message + "\nFrames go to the virtual interface until a port opens; choose the port again to retry.";
        }
        return std::nullopt;
    }
    std::string target() const override { return writer_.currentTarget(); }

private:
    LineWriter& writer_;
    bool chosen_ = false;
};

}  // namespace tolmara
