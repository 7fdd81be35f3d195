#include "program/RemoteServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrlQuery>
#include <algorithm>
#include <cstdio>

#include "desk/Desk.h"
#include "platform/Controls.h"
#include "remote/RemoteApi.h"
#include "remote/RemoteKey.h"

namespace tolmara {

using nlohmann::json;
using Status = QHttpServerResponder::StatusCode;

namespace {

// Text of a JSON value; a string that is not valid UTF-8 is mended, never thrown on.
std::string toText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

QByteArray jsonBody(const json& j) { return QByteArray::fromStdString(toText(j)); }

json errorReply(const std::string& message) { return json{{"ok", false}, {"error", message}}; }

// Why a pass key check failed, as every transport says it.
std::string keyRefusal(bool lockedOut, bool keyGiven) {
    if (lockedOut) return "too many wrong pass keys; try again later";
    return keyGiven ? "wrong pass key" : "a pass key is needed";
}

// The answer to a command: whether it was done, why not, and the id it came with.
json commandAnswer(const json& command, const CommandResult& result) {
    json answer{{"ok", result.ok}};
    if (!result.ok) answer["error"] = result.error;
    if (command.is_object() && command.contains("id")) answer["id"] = command["id"];
    return answer;
}

constexpr qint64 kFirstLockoutMs = 250;
constexpr qint64 kLongestLockoutMs = 30000;

const char* kPlaceholderPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width\"><title>tolmara</title></head><body><h1>tolmara</h1>"
    "<p>The phone page is not installed. The desk's API answers at <code>/api/state</code>, "
    "<code>/api/command</code> and the WebSocket <code>/api/ws</code>.</p></body></html>";

QByteArray mimeTypeOf(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) return "text/html; charset=utf-8";
    if (suffix == QLatin1String("js") || suffix == QLatin1String("mjs")) return "text/javascript; charset=utf-8";
    if (suffix == QLatin1String("css")) return "text/css; charset=utf-8";
    if (suffix == QLatin1String("json") || suffix == QLatin1String("webmanifest")) return "application/json";
    if (suffix == QLatin1String("svg")) return "image/svg+xml";
    if (suffix == QLatin1String("png")) return "image/png";
    if (suffix == QLatin1String("ico")) return "image/x-icon";
    return "application/octet-stream";
}

}  // namespace

RemoteServer::RemoteServer(Desk& desk, Settings settings, QObject* parent)
    : QAbstractHttpServer(parent), desk_(desk), settings_(std::move(settings)) {
    clock_.start();
    pollTimer_.setInterval(kPushIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { publish(false); });
    flushTimer_.setSingleShot(true);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        for (auto& c : clients_) flush(*c);
    });
    keyWaitTimer_.setInterval(1000);
    connect(&keyWaitTimer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.elapsed();
        for (auto& c : clients_) {
            if (!c->authorised && c->socket && now - c->connectedMs > kKeyWaitMs) {
                c->socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no pass key given"));
            }
        }
    });
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &RemoteServer::acceptWebSockets);
}

RemoteServer::~RemoteServer() {
    for (auto& c : clients_) {
        if (!c->socket) continue;
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
    }
}

bool RemoteServer::start(std::string& error) {
    QHostAddress address;
    const QString host = QString::fromStdString(settings_.address.host);
    if (host == QLatin1String("localhost")) address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host)) {
        error = "\"" + settings_.address.host + "\" is not an IP address";
        return false;
    }
    tcp_ = new QTcpServer(this);
    if (!tcp_->listen(address, static_cast<quint16>(settings_.address.port))) {
        error = "cannot listen on " + settings_.address.text() + ": " + tcp_->errorString().toStdString();
        delete tcp_;
        tcp_ = nullptr;
        return false;
    }
    bind(tcp_);
    return true;
}

quint16 RemoteServer::port() const { return tcp_ ? tcp_->serverPort() : 0; }

QString RemoteServer::findWebFolder() {
    QStringList candidates;
    const QString fromEnv = qEnvironmentVariable("TOLMARA_WEB_DIR");
    if (!fromEnv.isEmpty()) candidates << fromEnv;
    candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tolmara/web");
#ifdef TOLMARA_WEB_SOURCE_DIR
    candidates << QStringLiteral(TOLMARA_WEB_SOURCE_DIR);
#endif
#ifdef TOLMARA_WEB_INSTALL_DIR
    candidates << QStringLiteral(TOLMARA_WEB_INSTALL_DIR);
#endif
    for (const QString& c : candidates) {
        if (QFileInfo(c).isDir()) return QDir(c).canonicalPath();
    }
    return {};
}

// ---- keys --------------------------------------------------------------

qint64 RemoteServer::lockoutLeftMs(const QString& address) const {
    const auto it = strikes_.constFind(address);
    if (it == strikes_.constEnd()) return 0;
    return std::max<qint64>(0, it->lockedUntilMs - clock_.elapsed());
}

RemoteServer::KeyCheck RemoteServer::checkKey(const QString& address, const QByteArray& given) {
    if (settings_.passKey.empty()) return KeyCheck::Ok;
    if (lockoutLeftMs(address) > 0) return KeyCheck::LockedOut;
    if (passKeyMatches(std::string_view(given.constData(), static_cast<size_t>(given.size())), settings_.passKey)) {
        strikes_.remove(address);
        return KeyCheck::Ok;
    }
    const qint64 now = clock_.elapsed();
    // Forget old strikes of other addresses before the table grows large.
    if (strikes_.size() > 1024) {
        for (auto it = strikes_.begin(); it != strikes_.end();) {
            if (it->lockedUntilMs + 10 * kLongestLockoutMs < now) it = strikes_.erase(it);
            else ++it;
        }
    }
    Strikes& s = strikes_[address];
    s.count = std::min(s.count + 1, 20);
    s.lockedUntilMs = now + std::min(kLongestLockoutMs, kFirstLockoutMs << (s.count - 1));
    return given.isEmpty() ? KeyCheck::Missing : KeyCheck::Wrong;
}

QByteArray RemoteServer::keyOf(const QHttpServerRequest& request) const {
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("X-Tolmara-Key", Qt::CaseInsensitive) == 0) return value.trimmed();
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0) {
            const QByteArray v = value.trimmed();
            if (v.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0) return v.mid(7).trimmed();
        }
    }
    return QUrlQuery(request.url()).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded).toUtf8();
}

// ---- HTTP --------------------------------------------------------------

namespace {

bool isWebSocketUpgrade(const QHttpServerRequest& request) {
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("Upgrade", Qt::CaseInsensitive) == 0) return value.trimmed().compare("websocket", Qt::CaseInsensitive) == 0;
    }
    return false;
}

}  // namespace

bool RemoteServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // An upgrade taken here (true, nothing written) goes on to the
    // WebSocket server, which hands the socket to acceptWebSockets().
    if (isWebSocketUpgrade(request)) return request.url().path() == QLatin1String("/api/ws");
    const QString path = request.url().path();
    const bool api = path.startsWith(QLatin1String("/api/"));
    if (!api) {
        serveFile(request, socket);
        return true;
    }
    auto responder = makeResponder(request, socket);
    auto reply = [&responder](const json& body, Status status) {
        responder.write(jsonBody(body), {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, status);
    };

    if (path != QLatin1String("/api/state") && path != QLatin1String("/api/command")) {
        reply(errorReply("no such address: " + path.left(80).toStdString()), Status::NotFound);
        return true;
    }
    const QString address = request.remoteAddress().toString();
    const KeyCheck key = checkKey(address, settings_.passKey.empty() ? QByteArray() : keyOf(request));
    if (key == KeyCheck::LockedOut) {
        const QByteArray wait = QByteArray::number((lockoutLeftMs(address) + 999) / 1000);
        responder.write(jsonBody(errorReply(keyRefusal(true, false))),
                        {{"Content-Type", "application/json"}, {"Retry-After", wait}}, Status::TooManyRequests);
        return true;
    }
    if (key != KeyCheck::Ok) {
        responder.write(jsonBody(errorReply(keyRefusal(false, key == KeyCheck::Wrong))),
                        {{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}}, Status::Unauthorized);
        return true;
    }

    if (path == QLatin1String("/api/state")) {
        if (request.method() != QHttpServerRequest::Method::Get) {
            reply(errorReply("use GET for /api/state"), Status::MethodNotAllowed);
            return true;
        }
        reply(remoteState(desk_), Status::Ok);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Post) {
        reply(errorReply("use POST for /api/command"), Status::MethodNotAllowed);
        return true;
    }
    const QByteArray body = request.body();
    if (body.size() > kMaxBodyBytes) {
        reply(errorReply("a command may be at most 64 kB"), Status::PayloadTooLarge);
        return true;
    }
    const json command = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (command.is_discarded()) {
        reply(errorReply("the body is not valid JSON"), Status::BadRequest);
        return true;
    }
    const CommandResult result = runRemoteCommand(desk_, command);
    reply(commandAnswer(command, result), result.ok ? Status::Ok : (result.busy ? Status::ServiceUnavailable : Status::BadRequest));
    if (result.ok) publish(true);
    return true;
}

void RemoteServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (isWebSocketUpgrade(request)) return;
    makeResponder(request, socket).write(jsonBody(errorReply("not found")), "application/json", Status::NotFound);
}

void RemoteServer::serveFile(const QHttpServerRequest& request, QTcpSocket* socket) {
    auto responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get && request.method() != QHttpServerRequest::Method::Head) {
        responder.write(QByteArray("use GET\n"), "text/plain", Status::MethodNotAllowed);
        return;
    }
    QString path = request.url().path();
    if (path == QLatin1String("/")) path = QStringLiteral("/index.html");
    // Plain names only: no "..", no hidden files, nothing outside the folder.
    static const QRegularExpression plain(QStringLiteral("^(/[A-Za-z0-9_][A-Za-z0-9_.-]{0,99}){1,4}$"));
    const bool safe = plain.match(path).hasMatch() && !path.contains(QLatin1String(".."));
    if (safe && !settings_.webFolder.isEmpty()) {
        QFile file(settings_.webFolder + path);
        if (QFileInfo(file).isFile() && file.size() <= 16 * 1024 * 1024 && file.open(QIODevice::ReadOnly)) {
            responder.write(file.readAll(), {{"Content-Type", mimeTypeOf(path)}, {"Cache-Control", "no-cache"}},
                            Status::Ok);
            return;
        }
    }
    if (path == QLatin1String("/index.html")) {
        responder.write(QByteArray(kPlaceholderPage), "text/html; charset=utf-8", Status::Ok);
        return;
    }
    responder.write(QByteArray("not found\n"), "text/plain", Status::NotFound);
}

// ---- WebSocket ---------------------------------------------------------

void RemoteServer::acceptWebSockets() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = nextPendingWebSocketConnection();
        if (!owned) continue;
        QWebSocket* socket = owned.release();
        socket->setParent(this);
        const int live = static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket != nullptr; }));
        if (socket->requestUrl().path() != QLatin1String("/api/ws") || live >= kMaxClients) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          live >= kMaxClients ? QStringLiteral("too many clients") : QStringLiteral("use /api/ws"));
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(kMaxBodyBytes);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->address = socket->peerAddress().toString();
        client->connectedMs = clock_.elapsed();
        Client* c = client.get();
        clients_.push_back(std::move(client));
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
            if (Client* c = clientOf(socket)) onMessage(c, text);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray&) {
            if (Client* c = clientOf(socket)) {
                sendText(*c, toText(json{{"type", "reply"}, {"ok", false}, {"error", "send commands as text"}}), false);
            }
        });
        connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64) {
            if (Client* c = clientOf(socket); c && c->needsWholeState && c->authorised) flush(*c);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { dropClient(socket); });

        if (settings_.passKey.empty()) {
            authorise(*c);
            continue;
        }
        // The key may come with the connection (URL or header) or in the first message.
        QByteArray given = QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded).toUtf8();
        if (given.isEmpty()) given = socket->request().rawHeader("X-Tolmara-Key").trimmed();
        if (!given.isEmpty() || lockoutLeftMs(c->address) > 0) {
            const KeyCheck check = checkKey(c->address, given);
            if (check == KeyCheck::Ok) authorise(*c);
            else refuseKey(*c, check);
        }
    }
    updatePolling();
}

RemoteServer::Client* RemoteServer::clientOf(QWebSocket* socket) {
    for (auto& c : clients_) {
        if (c->socket == socket) return c.get();
    }
    return nullptr;
}

void RemoteServer::dropClient(QWebSocket* socket) {
    // The vector may be walked right now (a send can report a disconnect):
    // the entry is cut loose here and erased once the event loop is back.
    if (Client* c = clientOf(socket)) c->socket = nullptr;
    socket->deleteLater();
    QTimer::singleShot(0, this, [this] {
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket == nullptr; }),
                       clients_.end());
        updatePolling();
    });
}

void RemoteServer::authorise(Client& client) {
    client.authorised = true;
    client.needsWholeState = true;
    client.pending = nullptr;
    // Bring the state up to date, then this client gets it whole.
    publish(true);
    flush(client);
    updatePolling();
}

void RemoteServer::onMessage(Client* client, const QString& text) {
    const std::string utf8 = text.toStdString();
    const json message = json::parse(utf8, nullptr, false);
    if (!client->authorised) {
        QByteArray given;
        if (message.is_object() && message.contains("key") && message["key"].is_string()) {
            given = QByteArray::fromStdString(message["key"].get<std::string>());
        }
        const KeyCheck check = checkKey(client->address, given);
        if (check != KeyCheck::Ok) {
            refuseKey(*client, check);
            return;
        }
        authorise(*client);
        if (!client->socket) return;
        // A message that gives only the key carries no command.
        if (message.size() == 1 || (message.size() == 2 && message.contains("id"))) return;
    }
    if (message.is_discarded()) {
        sendText(*client, toText(json{{"type", "reply"}, {"ok", false}, {"error", "the message is not valid JSON"}}), false);
        return;
    }
    if (message.is_object() && message.size() == 1 && message.contains("key")) return;
    runCommandFrom(*client, message);
}

void RemoteServer::refuseKey(Client& client, KeyCheck check) {
    const bool locked = check == KeyCheck::LockedOut;
    sendText(client,
             toText(json{{"type", "error"}, {"status", locked ? 429 : 401},
                         {"error", keyRefusal(locked, check == KeyCheck::Wrong)}}),
             false);
    client.socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("pass key"));
}

void RemoteServer::runCommandFrom(Client& client, const json& command) {
    const CommandResult result = runRemoteCommand(desk_, command);
    json answer{{"type", "reply"}};
    answer.update(commandAnswer(command, result));
    sendText(client, toText(answer), false);
    if (result.ok) publish(true);
}

// ---- pushes ------------------------------------------------------------

void RemoteServer::updatePolling() {
    const bool anyone = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket && c->authorised; });
    const bool waiting = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket && !c->authorised; });
    if (anyone && !pollTimer_.isActive()) pollTimer_.start();
    if (!anyone) {
        pollTimer_.stop();
        // Nobody follows the state: the next client starts from a fresh one.
        haveCurrent_ = false;
        current_ = nullptr;
    }
    if (waiting && !keyWaitTimer_.isActive()) keyWaitTimer_.start();
    if (!waiting) keyWaitTimer_.stop();
}

void RemoteServer::publish(bool force) {
    QElapsedTimer spent;
    spent.start();
    struct AddSpent {
        QElapsedTimer& t;
        qint64& total;
        ~AddSpent() { total += t.nsecsElapsed(); }
    } addSpent{spent, publishNs_};
    const qint64 now = clock_.elapsed();
    const bool anyone = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket && c->authorised; });
    if (!anyone) return;
    if (!force && haveCurrent_ && !stateWatch_.due(now)) return;
    stateWatch_.taken(now);
    json state = remoteState(desk_);
    if (!haveCurrent_) {
        current_ = std::move(state);
        haveCurrent_ = true;
        return;
    }
    json patch = statePatch(current_, state);
    if (patch.empty()) return;
    current_ = std::move(state);
    // Clients that are up to date and free to receive share one text.
    QString shared;
    const int spacing = force ? kCommandPushSpacingMs : kPushIntervalMs;
    for (auto& c : clients_) {
        if (!c->socket || !c->authorised || c->needsWholeState) continue;
        const bool upToDate = !(c->pending.is_object() && !c->pending.empty());
        if (upToDate && now - c->lastSendMs >= spacing && c->socket->bytesToWrite() <= kStalledBytes) {
            if (shared.isEmpty()) shared = QString::fromStdString(toText(json{{"type", "patch"}, {"patch", patch}}));
            c->socket->sendTextMessage(shared);
            ++pushes_;
            c->lastSendMs = now;
            continue;
        }
        applyStatePatch(c->pending, patch);
        if (force) c->pendingUrgent = true;
        flush(*c, force);
    }
}

void RemoteServer::scheduleFlush(qint64 atMs) {
    const qint64 wait = std::max<qint64>(0, atMs - clock_.elapsed());
    if (flushTimer_.isActive() && flushTimer_.remainingTime() <= wait) return;
    flushTimer_.start(static_cast<int>(wait));
}

void RemoteServer::flush(Client& c, bool urgent) {
    if (!c.socket || !c.authorised) return;
    const bool havePatch = c.pending.is_object() && !c.pending.empty();
    if (!c.needsWholeState && !havePatch) return;
    if (c.socket->bytesToWrite() > kStalledBytes) {
        // A client that does not read loses its patches; once its socket
        // has drained (bytesWritten), it gets the whole state instead.
        c.needsWholeState = true;
        c.pending = nullptr;
        return;
    }
    const qint64 now = clock_.elapsed();
    // A command's change keeps its short spacing also when the flush timer
    // sends it later.
    const int spacing = urgent || c.pendingUrgent ? kCommandPushSpacingMs : kPushIntervalMs;
    if (now - c.lastSendMs < spacing) {
        scheduleFlush(c.lastSendMs + spacing);
        return;
    }
    if (c.needsWholeState) {
        if (!haveCurrent_) {
            current_ = remoteState(desk_);
            haveCurrent_ = true;
        }
        sendText(c, toText(json{{"type", "state"}, {"state", current_}}), true);
        c.needsWholeState = false;
    } else {
        sendText(c, toText(json{{"type", "patch"}, {"patch", c.pending}}), true);
    }
    c.pending = nullptr;
    c.pendingUrgent = false;
    c.lastSendMs = now;
}

void RemoteServer::sendText(Client& client, const std::string& text, bool push) {
    if (!client.socket) return;
    client.socket->sendTextMessage(QString::fromStdString(text));
    if (push) ++pushes_;
}

std::unique_ptr<RemoteServer> startRemote(Desk& desk, const std::optional<ListenAddress>& fromCommandLine,
                                          const std::optional<std::string>& passKey, const std::string& settingsPath) {
    const std::optional<ListenAddress> address =
        listenAddressFor(fromCommandLine, settingsPath, "remote", "remote control");
    if (!address) return nullptr;
    RemoteServer::Settings settings;
    settings.address = *address;
    if (passKey) settings.passKey = *passKey;
    const bool keyNeeded = !isLocalOnlyHost(address->host);
    bool printKey = false;
    if (keyNeeded && settings.passKey.empty()) {
        settings.passKey = generatePassKey();
        printKey = true;
        if (settings.passKey.empty()) {
            std::fprintf(stderr, "tolmara: no pass key could be made; no remote control on %s\n", address->text().c_str());
            return nullptr;
        }
    }
    settings.webFolder = RemoteServer::findWebFolder();
    auto server = std::make_unique<RemoteServer>(desk, settings);
    std::string error;
    if (!server->start(error)) {
        std::fprintf(stderr, "tolmara: remote control: %s\n", error.c_str());
        return nullptr;
    }
    ListenAddress bound = *address;
    bound.port = server->port();
    std::fprintf(stderr, "tolmara: remote control on http://%s/\n", bound.text().c_str());
    if (printKey) {
        std::fprintf(stderr, "tolmara: remote pass key %s (open http://%s/?key=%s)\n", settings.passKey.c_str(),
                     bound.text().c_str(), settings.passKey.c_str());
    }
    std::fflush(stderr);
    return server;
}

}  // namespace tolmara
