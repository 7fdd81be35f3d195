// SPDX-License-Identifier: Apache-2.0
#include "core/OlaLink.h"

namespace tolmara {

// A link to a FakeOlaDaemon: connected while the daemon has stayed up since
// the link connected.
class FakeOlaLink : public OlaLink {
public:
    explicit FakeOlaLink(FakeOlaDaemon& daemon) : d_(daemon) {}

    bool connect(std::string& error) override {
        std::lock_guard lock(d_.mutex_);
        // This is counted before the up_ check, so connectAttempts() includes refused attempts.
        ++d_.connectAttempts_;
        if (!d_.up_) {
            error = "Connection refused";
            epoch_ = -1;
            return false;
        }
        epoch_ = d_.epoch_;
        return true;
    }
    bool send(unsigned universe, const std::uint8_t* channels, std::size_t count, std::uint8_t priority) override {
        std::lock_guard lock(d_.mutex_);
        // The epoch test catches a daemon that went down and came back between two sends: a link
        // connected at epoch 0 finds epoch 1 and fails, though up_ is true, until connect() runs
        // again. The -1 it then holds matches no epoch, since those start at 0 and only grow.
        if (!d_.up_ || epoch_ != d_.epoch_) {
            epoch_ = -1;
            return false;
        }
        d_.received_.push_back({universe, std::vector<std::uint8_t>(channels, channels + count), priority});
        return true;
    }
    bool connected() const override {
        std::lock_guard lock(d_.mutex_);
        return d_.up_ && epoch_ == d_.epoch_;
    }

private:
    FakeOlaDaemon& d_;
    int epoch_ = -1;
};

void FakeOlaDaemon::setUp(bool up) {
    std::lock_guard lock(mutex_);
    // Only the step from up to down moves the epoch; a repeated setUp(false) is still one outage.
    if (up_ && !up) ++epoch_;
    up_ = up;
}

bool FakeOlaDaemon::up() const {
    std::lock_guard lock(mutex_);
    return up_;
}

std::vector<FakeOlaDaemon::Received> FakeOlaDaemon::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

int FakeOlaDaemon::connectAttempts() const {
    std::lock_guard lock(mutex_);
    return connectAttempts_;
}

OlaLinkFactory FakeOlaDaemon::links() {
    // The factory and its links refer to this daemon, so it must outlive them.
    return [this]() -> std::unique_ptr<OlaLink> { return std::make_unique<FakeOlaLink>(*this); };
}

}  // namespace tolmara
