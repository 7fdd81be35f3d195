// The remote control's listener: one port serves the phone page (GET /),
// the state (GET /api/state), commands (POST /api/command) and a WebSocket
// (/api/ws) that sends the whole state on connect and then each change as
// a small patch. Everything runs on the event thread between the desk's own
// handlers; nothing here ever waits for a client.
//
// Pushes: with a client connected, a 40 ms timer looks at the control
// model's change counter and, when it moved (or a second has passed),
// computes the state once and the patch from the last one. Each client gets
// at most one message per 40 ms of what the clocks change; a command's change
// goes out at once (at most one per 5 ms), so a press shows on every phone
// without waiting for the next round. A client whose socket still holds unsent
// data loses its patches and gets the whole state once it has caught up.
// With no client connected nothing is polled.
#pragma once

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "program/CommandLine.h"
#include "remote/RemoteApi.h"

class QTcpServer;

namespace tolmara {

class Desk;

class RemoteServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    struct Settings {
        ListenAddress address;
        // Empty: no key asked for (only for loopback listeners).
        std::string passKey;
        // Folder of the phone page; a placeholder page is served without one.
        QString webFolder;
    };
    static constexpr int kMaxBodyBytes = 64 * 1024;
    static constexpr int kPushIntervalMs = 40;
    static constexpr int kCommandPushSpacingMs = 5;
    static constexpr int kMaxClients = 256;
    // Unsent bytes beyond which a client counts as stalled.
    static constexpr qint64 kStalledBytes = 256 * 1024;
    // A WebSocket that has not given its key by then is closed.
    static constexpr int kKeyWaitMs = 10000;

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

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Client {
        QWebSocket* socket = nullptr;
        QString address;
        bool authorised = false;
        bool needsWholeState = true;
        nlohmann::json pending;   // merged patches not yet sent
        bool pendingUrgent = false;  // they hold a command's change
        qint64 lastSendMs = -1000000;
        qint64 connectedMs = 0;
    };
    // Key checks with a growing wait after each wrong key, per address.
    struct Strikes {
        int count = 0;
        qint64 lockedUntilMs = 0;
    };
    enum class KeyCheck { Ok, Missing, Wrong, LockedOut };
    KeyCheck checkKey(const QString& address, const QByteArray& given);
    qint64 lockoutLeftMs(const QString& address) const;
    QByteArray keyOf(const QHttpServerRequest& request) const;

    void acceptWebSockets();
    void onMessage(Client* client, const QString& text);
    void authorise(Client& client);
    void dropClient(QWebSocket* socket);
    Client* clientOf(QWebSocket* socket);
    void runCommandFrom(Client& client, const nlohmann::json& command);
    // Says why the key was refused and closes the socket.
    void refuseKey(Client& client, KeyCheck check);

    // Looks for changes and queues the patch for every client; forced after
    // a command so that a change reaches the clients at once.
    void publish(bool force);
    // Urgent: a command's change, which goes out at once (kCommandPushSpacingMs
    // apart at the most); what the clocks change waits for kPushIntervalMs.
    void flush(Client& client, bool urgent = false);
    void scheduleFlush(qint64 atMs);
    void updatePolling();
    void sendText(Client& client, const std::string& text, bool push);

    void serveFile(const QHttpServerRequest& request, QTcpSocket* socket);

    Desk& desk_;
    Settings settings_;
    QTcpServer* tcp_ = nullptr;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<Client>> clients_;
    QHash<QString, Strikes> strikes_;
    nlohmann::json current_;        // the state clients were last brought to
    bool haveCurrent_ = false;
    RemoteStateWatch stateWatch_;
    QTimer pollTimer_;
    QTimer flushTimer_;
    QTimer keyWaitTimer_;
    long long pushes_ = 0;
    qint64 publishNs_ = 0;
};

// The remote control's listener that --remote (else remote= in the settings
// file) asks for, listening. A listener beyond this machine's loopback needs
// a pass key: the one given, else a fresh one, printed. Null when none is
// asked for or it cannot start, which is said on standard error while the
// desk runs on.
std::unique_ptr<RemoteServer> startRemote(Desk& desk, const std::optional<ListenAddress>& fromCommandLine,
                                          const std::optional<std::string>& passKey, const std::string& settingsPath);

}  // namespace tolmara
