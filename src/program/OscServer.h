// SPDX-License-Identifier: Apache-2.0
// OSC over UDP on the desk's event thread: a socket watched by a
// QSocketNotifier, liblo to read and write the messages. Every message
// from an allowed sender becomes a remote command (the playback desk's own
// handlers); every such sender heard from within the last minute gets
// feedback of what changed on the same addresses, at most every 40 ms,
// only after a change, and within a budget of bytes per second per address.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "program/CommandLine.h"
#include "remote/OscMap.h"
#include "remote/RemoteApi.h"

class QSocketNotifier;

namespace tolmara {

class Desk;

class OscServer : public QObject {
    Q_OBJECT
public:
    // Packets read per wake of the socket, so that a flood leaves the desk's
    // clocks their turn between batches.
    static constexpr int kPacketsPerWake = 64;
    static constexpr int kFeedbackEveryMs = 40;
    // A client that has sent nothing for this long gets no more feedback.
    static constexpr qint64 kClientQuietMs = 60000;
    static constexpr size_t kMaxClients = 32;
    // Error answers per client per second, so that two programs that answer
    // each other's errors cannot keep a loop going.
    static constexpr int kErrorsPerSecond = 10;
    // What one address is sent at most (feedback and error answers), in
    // bytes per second, so that a packet with a forged sender cannot turn
    // the desk into an amplifier aimed at someone else.
    static constexpr double kBytesPerSecond = 16384;

    // The senders taken ("ADDR[,ADDR...]", numeric addresses); packets
    // from any other are dropped without an answer. Empty: every sender
    // (only for a listener on this machine's loopback). False with a
    // message when an entry is no address.
    bool setAllowedSenders(const std::string& list, std::string& error);

    explicit OscServer(Desk& desk, QObject* parent = nullptr);
    ~OscServer() override;
    OscServer(const OscServer&) = delete;
    OscServer& operator=(const OscServer&) = delete;

    // Listens on host:port (a numeric address or a name; port 0 takes a
    // free one). False with a message when the socket cannot be had.
    bool listen(const std::string& host, int port, std::string& error);
    // The port it listens on; 0 when not listening.
    int port() const { return port_; }

    // Counters, for the tests and the status line.
    long long packetsRead() const { return packetsRead_; }
    long long commandsRun() const { return commandsRun_; }
    size_t clientCount() const { return clients_.size(); }
    // Packets dropped because their sender is not allowed.
    long long packetsRefused() const { return packetsRefused_; }

    // Tests: a clock of their own for the client lifetime, in milliseconds.
    void setClock(std::function<qint64()> nowMs) { clock_ = std::move(nowMs); }

private:
    // A sender's address without its port.
    struct Host {
        int family = 0;
        unsigned char bytes[16]{};
        bool operator==(const Host& o) const;
    };
    static Host hostOf(const sockaddr_storage& from);
    bool allowed(const sockaddr_storage& from) const;
    // Takes `bytes` from the address's budget; false when it has not that many left.
    bool spend(const sockaddr_storage& to, size_t bytes);
    struct Budget {
        Host host;
        double bytes = kBytesPerSecond;
        qint64 lastMs = 0;
    };

    struct Client {
        sockaddr_storage address{};
        socklen_t length = 0;
        qint64 lastHeardMs = 0;
        bool fresh = true;  // has not had the whole state yet
        qint64 errorWindowMs = 0;
        int errorsInWindow = 0;
    };

    void readPackets();
    void takePacket(const unsigned char* data, size_t size, const sockaddr_storage& from, socklen_t length);
    void takeMessages(const unsigned char* data, size_t size, std::vector<OscMessage>& out, int depth);
    void takeMessage(const OscMessage& message, const sockaddr_storage& from, socklen_t length);
    Client* findClient(const sockaddr_storage& from, socklen_t length);
    void noteClient(const sockaddr_storage& from, socklen_t length);
    void answerError(const sockaddr_storage& from, socklen_t length, const std::string& text);
    void sendFeedback();
    // The message as an OSC packet (empty when it cannot be encoded).
    static std::string encode(const OscMessage& message);
    // False when the address's budget had no room for it (nothing sent).
    bool send(const Client& client, const std::string& packet);
    void sendUnbudgeted(const Client& client, const std::string& packet);
    qint64 nowMs() const;

    Desk& desk_;
    int fd_ = -1;
    int port_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QTimer feedbackTimer_;
    QElapsedTimer monotonic_;
    std::function<qint64()> clock_;
    std::vector<Client> clients_;
    nlohmann::json lastState_;
    RemoteStateWatch stateWatch_;
    std::vector<Host> allowed_;
    std::vector<Budget> budgets_;
    long long packetsRefused_ = 0;
    long long packetsRead_ = 0;
    long long commandsRun_ = 0;
};

// The OSC listener that --osc (else osc= in the settings file) asks for,
// listening; null when none is asked for or it cannot listen, which is
// said on standard error while the desk runs on.
// Beyond the loopback (127.0.0.1, localhost, ::1) it takes only the senders
// allowed with --osc-allow (else osc_allow= in the settings file), and with
// none it does not start.
std::unique_ptr<OscServer> startOsc(Desk& desk, const std::optional<ListenAddress>& fromCommandLine,
                                    const std::string& settingsPath,
                                    const std::optional<std::string>& allowFromCommandLine = std::nullopt);

}  // namespace tolmara
