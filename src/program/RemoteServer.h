// SPDX-License-Identifier: Apache-2.0
// The remote control's listener: one port serves the phone page (GET /),
// the state (GET /api/state), the show file (GET /api/show, for a backup
// desk), commands (POST /api/command) and a WebSocket
// (/api/ws) that sends the whole state on connect and then each change as
// a small patch. Everything runs on the event thread between the desk's own
// handlers; nothing here ever waits for a client.
//
// The door: every connection first meets a gate that reads the request's
// head itself, before Qt's HTTP server buffers anything, and refuses what a
// web page elsewhere could send through a browser: a Host that is not this
// listener's own while it listens on the loopback (DNS rebinding, 421), an
// Origin that is not the listener's own on the API or the WebSocket (403),
// a POST that is not application/json (415, so that a browser must ask
// first, and no question is ever answered yes), and a body over 64 kB (413,
// told from Content-Length, or counted as a chunked body comes in). One
// request per connection: the gate sees every request.
//
// WebSocket clients: their messages wait in a small queue per client, and
// each wake of the event loop takes at most kMessagesPerWake of them per
// client; moves of one fader that queue up behind each other are merged
// into the latest. A client that leaves more than kMaxUnsentBytes unread
// (replies, pushes, pongs) or queues more than kMaxQueuedMessages is closed
// with 1008.
//
// Pushes: with a client connected, a 40 ms timer looks at the control
// model's change counter and, when it moved (or a second has passed),
// computes the state once and the patch from the last one. Each client gets
// at most one message per 40 ms of what the clocks change; a command's change
// goes out at once (at most one per 5 ms), so a press shows on every phone
// without waiting for the next round. A client whose socket still holds unsent
// data loses its patches and gets the whole state once it has caught up.
// With no client connected nothing is polled. While a player steps on the
// beat clock, a step is pushed as it happens rather than at the next round:
// a timer wakes just after the step's beat, lets the player clock catch up
// and sends the change at once.
#pragma once

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "program/CommandLine.h"
#include "remote/RemoteApi.h"
#include "remote/StrikeTable.h"

class QTcpServer;
class QTcpSocket;

namespace tolmara {

class Desk;

class RemoteServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int kMaxBodyBytes = 64 * 1024;
    // How deep a command's brackets may nest; deeper is refused unread.
    static constexpr int kMaxJsonDepth = 32;
    // A WebSocket message (one command). One read of a client takes one
    // such message at the most, which bounds the messages one wake reads.
    static constexpr int kMaxMessageBytes = 4096;
    // A request's line and headers together.
    static constexpr int kMaxHeadBytes = 16 * 1024;
    // A connection has this long to send its whole request.
    static constexpr int kRequestWaitMs = 10000;
    // Connections whose request is still coming in, all together; where a
    // key is asked for, a new one past that cuts off the oldest of the
    // address with most of them, else it waits in the system's queue.
    static constexpr int kMaxArriving = 128;
    // Where a key is asked for: connections from one address that have not
    // given it (requests, sockets still waiting for theirs); more are
    // closed as they come.
    static constexpr int kMaxPerAddress = 64;
    // Dropped connections are said on standard error once per this, with a count.
    static constexpr int kDropReportMs = 60000;
    static constexpr int kPushIntervalMs = 40;
    static constexpr int kCommandPushSpacingMs = 5;
    // A beat push wakes this long after the step's beat: a tick of the 5 ms
    // player clock has fallen due by then.
    static constexpr int kBeatPushLagMs = 6;
    static constexpr int kMaxClients = 256;
    // Unsent bytes beyond which a client counts as stalled.
    static constexpr qint64 kStalledBytes = 256 * 1024;
    // Unsent bytes beyond which a client is closed: it stopped reading.
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    // WebSocket messages run and answered per client in one wake of the
    // event loop.
    static constexpr int kMessagesPerWake = 64;
    // What a client may have waiting (messages, and their text); more and
    // it is closed.
    static constexpr int kMaxQueuedMessages = 4096;
    static constexpr size_t kMaxQueuedBytes = 256 * 1024;
    // A WebSocket that has not given its key by then is closed.
    static constexpr int kKeyWaitMs = 10000;
    // WebSockets that have not given a key yet (the phone page gives it in
    // its first message), from one address and in all. They never take the
    // kMaxClients slots of those that have; when all are taken, the oldest
    // of the address with most of them makes room.
    static constexpr int kKeylessPerAddress = 4;
    static constexpr int kMaxKeyless = 32;

    struct Settings {
        ListenAddress address;
        // Empty: no key asked for (only for loopback listeners).
        std::string passKey;
        // Folder of the phone page; a placeholder page is served without one.
        QString webFolder;
        // How long a WebSocket may take to give its key.
        int keyWaitMs = kKeyWaitMs;
    };

    RemoteServer(Desk& desk, Settings settings, QObject* parent = nullptr);
    ~RemoteServer() override;

    // Starts listening; false with error filled when the port cannot be had.
    bool start(std::string& error);
    // The port actually bound (useful with port 0 in tests).
    quint16 port() const;
    int clientCount() const { return static_cast<int>(clients_.size()); }
    // Messages pushed so far (state and patches), all clients together.
    long long pushes() const { return pushes_; }
    // Time spent finding and sending changes, in nanoseconds (measurements).
    qint64 publishNs() const { return publishNs_; }

    // The folder the program serves the phone page from: $TOLMARA_WEB_DIR,
    // share/tolmara/web beside the program, the source tree's web folder,
    // or the installed one; empty when none exists.
    static QString findWebFolder();

    // Whether a request with this Host header (empty: none) is meant for a
    // listener on `listener` (its port the bound one). On the loopback only
    // the listener's own address, another loopback address or "localhost",
    // with the listener's port, will do: a page elsewhere whose name was
    // pointed at 127.0.0.1 names itself. A listener beyond the loopback is
    // reached under whatever name or address the room uses for this
    // machine, so any Host will do there; its pass key keeps others out.
    static bool hostAccepted(const ListenAddress& listener, const QByteArray& host);
    // Whether an Origin header (empty: none) is the listener's own, that is
    // the page of the Host the request was sent to, over plain HTTP. No
    // Origin is a tool's request (curl, a script, a show controller).
    static bool originAccepted(const QByteArray& origin, const QByteArray& host);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // A message waiting for its turn. Moves of one fader that follow each
    // other become one entry: the latest value, with the ids of every
    // message in it, each of which gets the reply.
    struct Queued {
        nlohmann::json command;   // discarded when the text was no JSON
        std::string fader;        // the fader it only moves, else empty
        std::vector<nlohmann::json> ids;  // one per message (discarded: none)
        const char* refusal = nullptr;    // answered with this, not run
        size_t bytes = 0;
        std::optional<CommandResult> result;  // once run
        size_t answered = 0;      // ids answered so far
    };
    struct Client {
        QWebSocket* socket = nullptr;
        // The TCP socket under it, for the bytes it still has to send.
        QPointer<QTcpSocket> tcp;
        QString address;
        bool authorised = false;
        bool closing = false;     // closed by the desk; its messages are dropped
        bool closeSent = false;
        qint64 closingMs = 0;
        qint64 lastInputMs = 0;
        QString closeReason;
        QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodePolicyViolated;
        bool needsWholeState = true;
        nlohmann::json pending;   // merged patches not yet sent
        bool pendingUrgent = false;  // they hold a command's change
        qint64 lastSendMs = -1000000;
        qint64 connectedMs = 0;
        std::deque<Queued> inbox;
        size_t inboxMessages = 0;
        size_t inboxBytes = 0;
    };
    enum class KeyCheck { Ok, Missing, Wrong, LockedOut };
    KeyCheck checkKey(const QString& address, const QByteArray& given);
    qint64 lockoutLeftMs(const QString& address) const;
    QByteArray keyOf(const QHttpServerRequest& request) const;

    // Connections cut off before they were served, counted for the report.
    enum class Drop { PerAddress, Descriptors, Crowded, Slow, Count };
    void noteDrop(Drop why);
    void reportDrops();

    class Door;
    class Gate;
    friend class Gate;
    // A connection's request is whole and passed the gate: Qt's server takes it.
    void admit(QTcpSocket* socket);

    void acceptWebSockets();
    void onMessage(Client* client, const QString& text);
    void queueMessage(Client& client, nlohmann::json message, size_t bytes, const char* refusal = nullptr);
    // Runs up to kMessagesPerWake queued messages of every client.
    void takeQueued();
    // Closes a client that the desk will not serve any more (1008): its
    // messages are dropped at once, and the close goes out once it has
    // stopped sending, so that it reads the close rather than a reset.
    void closeClient(Client& client, const QString& reason,
                     QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodePolicyViolated);
    void finishClose(Client& client);
    // Closes a client whose unsent bytes went past kMaxUnsentBytes.
    void checkBacklog(Client& client);
    void authorise(Client& client);
    void dropClient(QWebSocket* socket);
    // Erases the clients that went, once nothing walks the list.
    void sweepClients();
    Client* clientOf(QWebSocket* socket);
    // Runs the client's first queued entry (once) and answers up to
    // `budget` of its messages; the number answered. changed: a command
    // changed the desk.
    int runQueued(Client& client, int budget, bool& changed);
    // Says why the key was refused and closes the socket.
    void refuseKey(Client& client, KeyCheck check);

    // Looks for changes and queues the patch for every client; forced after
    // a command so that a change reaches the clients at once.
    void publish(bool force);
    // publish(true) now, or kCommandPushSpacingMs after the last one.
    void publishCommandChange();
    // Urgent: a command's change, which goes out at once (kCommandPushSpacingMs
    // apart at the most); what the clocks change waits for kPushIntervalMs.
    void flush(Client& client, bool urgent = false);
    void scheduleFlush(qint64 atMs);
    void updatePolling();
    // Wakes for the next beat-locked step, when a client follows the state.
    void scheduleBeatPush();
    void sendText(Client& client, const std::string& text, bool push);

    void serveFile(const QHttpServerRequest& request, QTcpSocket* socket);
    void serveShow(const QHttpServerRequest& request, QTcpSocket* socket);

    Desk& desk_;
    Settings settings_;
    QTcpServer* tcp_ = nullptr;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<Client>> clients_;
    // Wrong keys per address, and the budget of checks.
    StrikeTable strikes_;
    nlohmann::json current_;        // the state clients were last brought to
    bool haveCurrent_ = false;
    RemoteStateWatch stateWatch_;
    QTimer pollTimer_;
    QTimer flushTimer_;
    QTimer keyWaitTimer_;
    QTimer queueTimer_;
    bool takingQueued_ = false;
    // Commands' changes go out at most every kCommandPushSpacingMs.
    QTimer commandPushTimer_;
    QTimer beatPushTimer_;
    qint64 lastCommandPushMs_ = -1000000;
    // Each connection's gate, by its socket.
    QHash<QTcpSocket*, QPointer<Gate>> gates_;
    // WebSocket upgrades handed to Qt, by peer, until their QWebSocket comes.
    struct Upgrading {
        QPointer<QTcpSocket> socket;
        QString address;
        bool keyed = false;  // gave the right key with the upgrade
    };
    QHash<QString, Upgrading> upgrading_;
    void noteUpgrading(QTcpSocket* socket, bool keyed);
    // Sockets without a key yet, from the address (empty: all), upgrades under way included.
    int keylessFrom(const QString& address) const;
    int keyedCount() const;
    // Closes the oldest keyless socket of the address with most of them; false when none.
    bool makeKeylessRoom();
    long long pushes_ = 0;
    qint64 publishNs_ = 0;
    std::array<long long, static_cast<size_t>(Drop::Count)> drops_{};
    QTimer dropReportTimer_;
};

// The remote control's listener that --remote (else remote= in the settings
// file) asks for, listening. A listener beyond this machine's loopback needs
// a pass key: the one given, else a fresh one, printed. Null when none is
// asked for or it cannot start, which is said on standard error while the
// desk runs on.
std::unique_ptr<RemoteServer> startRemote(Desk& desk, const std::optional<ListenAddress>& fromCommandLine,
                                          const std::optional<std::string>& passKey, const std::string& settingsPath);

}  // namespace tolmara
