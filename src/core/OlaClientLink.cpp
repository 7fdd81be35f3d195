// SPDX-License-Identifier: Apache-2.0
// The libola side of OlaLink: an OlaClient on a TCP socket to olad's RPC
// port on 127.0.0.1. The desk never starts a daemon itself.
#include "core/OlaLink.h"

#ifdef TOLMARA_HAVE_OLA

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/ClientArgs.h>
#include <ola/client/Result.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace tolmara {

namespace {

// A write to a daemon that has gone raises SIGPIPE, which would end the
// program. It is blocked on the thread that sends, and one left pending
// after a failed write is taken away.
void blockBrokenPipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void drainBrokenPipe() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || !sigismember(&pending, SIGPIPE)) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec none{0, 0};
    sigtimedwait(&set, nullptr, &none);
}

class OlaClientLink : public OlaLink {
public:
    using Clock = std::chrono::steady_clock;
    // Frames sent and not yet answered by olad, at most. Each frame asks for
    // an answer; a daemon that stops reading (stopped, or stuck) is sent no
    // more, so the socket never fills with frames that would all reach the
    // line in a burst, long stale, when it reads again.
    static constexpr int kMaxUnanswered = 2;

    explicit OlaClientLink(std::uint16_t port)
        : port_(port), answered_(ola::NewCallback(this, &OlaClientLink::onAnswer)) {}
    ~OlaClientLink() override { close(); }

    bool connect(std::string& error) override {
        close();
        blockBrokenPipe();
        errno = 0;
        socket_.reset(ola::network::TCPSocket::Connect(
            ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), port_)));
        if (!socket_) {
            error = errno != 0 ? std::strerror(errno) : "no answer on 127.0.0.1:" + std::to_string(port_);
            return false;
        }
        // A daemon that stops reading must never hold the line writer: a
        // full socket fails the send instead, and the link closes.
        const int fd = socket_->WriteDescriptor();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        select_ = std::make_unique<ola::io::SelectServer>();
        select_->AddReadDescriptor(socket_.get());
        client_ = std::make_unique<ola::client::OlaClient>(socket_.get());
        if (!client_->Setup()) {
            error = "the client could not be set up";
            close();
            return false;
        }
        closed_ = false;
        client_->SetCloseHandler(ola::NewSingleCallback(this, &OlaClientLink::onClosed));
        return true;
    }

    bool send(unsigned universe, const std::uint8_t* channels, std::size_t count, std::uint8_t priority) override {
        if (!client_) return false;
        // Notices a daemon that closed the connection since the last frame.
        select_->RunOnce(ola::TimeInterval(0, 0));
        if (closed_) {
            close();
            return false;
        }
        dropped_ = unanswered_ >= kMaxUnanswered;
        if (dropped_) return true;
        buffer_.Set(channels, static_cast<unsigned>(count));
        // Counted first: a client that finds itself closed answers at once.
        if (unanswered_++ == 0) waitingSince_ = Clock::now();
        ola::client::SendDMXArgs args(answered_.get());
        args.priority = priority;
        client_->SendDMX(universe, buffer_, args);
        if (closed_) {
            drainBrokenPipe();
            close();
            return false;
        }
        return true;
    }

    bool connected() const override { return client_ != nullptr && !closed_; }
    bool lastFrameDropped() const override { return dropped_; }
    std::chrono::milliseconds unansweredFor() const override {
        if (unanswered_ == 0) return {};
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitingSince_);
    }

private:
    void onClosed() { closed_ = true; }
    // olad took a frame (or the client gave it up): the wait starts again
    // for the next one still out.
    void onAnswer(const ola::client::Result&) {
        if (unanswered_ > 0) --unanswered_;
        waitingSince_ = Clock::now();
    }

    void close() {
        if (client_) {
            client_->Stop();
            client_.reset();
        }
        if (select_ && socket_) select_->RemoveReadDescriptor(socket_.get());
        select_.reset();
        if (socket_) socket_->Close();
        socket_.reset();
        closed_ = true;
        unanswered_ = 0;
        dropped_ = false;
    }

    std::uint16_t port_;
    // Outlives every client: it is run for each answer, never deleted by one.
    std::unique_ptr<ola::client::GeneralSetCallback> answered_;
    int unanswered_ = 0;
    Clock::time_point waitingSince_{};
    bool dropped_ = false;
    std::unique_ptr<ola::network::TCPSocket> socket_;
    std::unique_ptr<ola::io::SelectServer> select_;
    std::unique_ptr<ola::client::OlaClient> client_;
    ola::DmxBuffer buffer_;
    bool closed_ = true;
};

}  // namespace

OlaLinkFactory systemOlaLinks(std::uint16_t rpcPort) {
    return [rpcPort]() -> std::unique_ptr<OlaLink> { return std::make_unique<OlaClientLink>(rpcPort); };
}

bool olaSupportBuiltIn() { return true; }

}  // namespace tolmara

#else

namespace tolmara {

OlaLinkFactory systemOlaLinks(std::uint16_t) { return {}; }

bool olaSupportBuiltIn() { return false; }

}  // namespace tolmara

#endif
