// SPDX-License-Identifier: Apache-2.0
// A frame sink for benchmarks: takes each frame and keeps the compiler from
// optimising the mix away.
#pragma once

#include <benchmark/benchmark.h>

#include "core/Transmitter.h"

namespace tolmara::bench {

class NullSink : public FrameSink {
public:
    void submit(const FrameJob& job) override { benchmark::DoNotOptimize(job.frame.data()); }
};

}  // namespace tolmara::bench
