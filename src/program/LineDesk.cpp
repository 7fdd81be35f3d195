// SPDX-License-Identifier: Apache-2.0
#include "program/LineDesk.h"

namespace tolmara {

// Builds the Desk last, because it is handed the tap and the output; its frames then pass through
// submit().
LineDesk::LineDesk(Parts parts)
    : writer_(std::move(parts.ports), nullptr, parts.virtualInterface),
      output_(writer_),
      tap_(*this, parts.frameTap),
      desk_(std::make_unique<Desk>(parts.dialogs, parts.scheduler, tap_, &output_, parts.player)) {}

void LineDesk::Tap::submit(const FrameJob& job) {
    if (tap_) tap_->submit(job);
    owner_.output_.submit(job);
    if (first_) {
        // Cleared first, so a nested submit cannot announce twice.
        first_ = false;
        if (owner_.onFirstFrame) owner_.onFirstFrame();
    }
    if (owner_.afterFrame) owner_.afterFrame();
}

}  // namespace tolmara
