// SPDX-License-Identifier: Apache-2.0
// The remote listener on 127.0.0.x with real HTTP and WebSocket clients:
// the whole state on connect, a patch after each change, pass keys, and bad
// input that is answered and never takes the desk down. Raw sockets stand in
// for what a browser on another site's page, or a flooding client, sends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtEndian>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "DeskFixture.h"
#include "QtTestLoop.h"
#include "WebSocketFrames.h"
#include "remote/RemoteApi.h"
#include "program/RemoteServer.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;

struct HttpAnswer {
    int status = 0;
    json body;
};

// What came back on a raw connection.
struct RawAnswer {
    int status = 0;
    QByteArray text;
    bool closed = false;
};

// The final status of an answer's text (interim 100s skipped), or 0.
int statusOf(const QByteArray& text) {
    qsizetype at = 0;
    while (text.mid(at, 9) == "HTTP/1.1 " && text.size() >= at + 12) {
        const int status = text.mid(at + 9, 3).toInt();
        if (status >= 200 || status == 101) return status;
        const qsizetype end = text.indexOf("\r\n\r\n", at);
        if (end < 0) return 0;
        at = end + 4;
    }
    return 0;
}

// A WebSocket client that keeps every message it got.
struct WsClient {
    QWebSocket socket;
    std::vector<json> messages;
    bool closed = false;
    WsClient() {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& t) { messages.push_back(json::parse(t.toStdString(), nullptr, false)); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    }
    int count(const char* type) const {
        int n = 0;
        for (const auto& m : messages) n += m.value("type", "") == type;
        return n;
    }
    const json* last(const char* type) const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->value("type", "") == type) return &*it;
        }
        return nullptr;
    }
};

class RemoteServerTest : public DeskFixture {
protected:
    void SetUp() override {
        testApplication();
        DeskFixture::SetUp();
    }
    void TearDown() override {
        server.reset();
        DeskFixture::TearDown();
    }
    void startServer(const std::string& host = "127.0.0.1", const std::string& key = "",
                     int keyWaitMs = RemoteServer::kKeyWaitMs) {
        RemoteServer::Settings s;
        s.address.host = host;
        s.address.port = 0;
        s.passKey = key;
        s.keyWaitMs = keyWaitMs;
        server = std::make_unique<RemoteServer>(*desk, s);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        host_ = QString::fromStdString(host);
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(host_).arg(server->port()).arg(path));
    }
    QUrl wsUrl(const QString& query = {}) const {
        QUrl u(QStringLiteral("ws://%1:%2/api/ws").arg(host_).arg(server->port()));
        if (!query.isEmpty()) u.setQuery(query);
        return u;
    }
    HttpAnswer http(const QByteArray& method, const QString& path, const QByteArray& body = {},
                    const QByteArray& key = {}) {
        QNetworkRequest request(url(path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!key.isEmpty()) request.setRawHeader("X-Tolmara-Key", key);
        QNetworkReply* reply = net.sendCustomRequest(request, method, body);
        EXPECT_TRUE(waitFor([reply] { return reply->isFinished(); }));
        HttpAnswer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = json::parse(reply->readAll().toStdString(), nullptr, false);
        reply->deleteLater();
        return a;
    }
    void send(WsClient& c, const json& j) { c.socket.sendTextMessage(QString::fromStdString(j.dump())); }
    // The listener as a browser names it in Host: "127.0.0.1:PORT".
    QByteArray authority(int portOffset = 0) const {
        return host_.toUtf8() + ":" + QByteArray::number(server->port() + portOffset);
    }
    QByteArray upgradeRequest(const QByteArray& extraHeaders = {}) const {
        return "GET /api/ws HTTP/1.1\r\nHost: " + authority() +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
               extraHeaders + "\r\n";
    }
    bool connectRaw(QTcpSocket& socket) {
        socket.connectToHost(host_, server->port());
        return waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    // Sends the bytes on a connection of their own and reads until the desk
    // closes it (every answer does) or, for an upgrade, its head is in.
    RawAnswer raw(const QByteArray& request) {
        QTcpSocket socket;
        RawAnswer a;
        if (!connectRaw(socket)) return a;
        socket.write(request);
        waitFor([&] {
            a.text += socket.readAll();
            a.status = statusOf(a.text);
            return socket.state() == QAbstractSocket::UnconnectedState || (a.status == 101 && a.text.contains("\r\n\r\n"));
        });
        a.text += socket.readAll();
        a.closed = socket.state() == QAbstractSocket::UnconnectedState;
        return a;
    }

    std::unique_ptr<RemoteServer> server;
    // The application comes before the network manager that needs it.
    QCoreApplication& application_ = testApplication();
    QNetworkAccessManager net;
    QString host_;
};

TEST_F(RemoteServerTest, AClientGetsTheWholeStateThenAPatchForEachChange) {
    startServer();
    WsClient a, b;
    a.socket.open(wsUrl());
    b.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return a.count("state") == 1 && b.count("state") == 1; }));
    json seenByB = (*b.last("state"))["state"];
    EXPECT_EQ(seenByB["submasters"][2]["level"], 0);

    send(a, {{"submaster", 3}, {"level", 77}, {"id", "x1"}});
    ASSERT_TRUE(waitFor([&] { return a.count("reply") == 1 && b.count("patch") >= 1; }));
    EXPECT_EQ((*a.last("reply"))["ok"], true);
    EXPECT_EQ((*a.last("reply"))["id"], "x1");
    for (const auto& m : b.messages) {
        if (m["type"] == "patch") applyStatePatch(seenByB, m["patch"]);
    }
    EXPECT_EQ(seenByB["submasters"][2]["level"], 77);

    // A change made at the desk itself (not by a client) is pushed too.
    play().masterFader.setValue(40);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& m : b.messages) {
            if (m["type"] == "patch") applyStatePatch(seenByB, m["patch"]);
        }
        b.messages.clear();
        return seenByB["master"] == 60;
    }));
    EXPECT_EQ(seenByB, remoteState(*desk));
}

TEST_F(RemoteServerTest, RefusedAndMalformedMessagesAreAnswered) {
    startServer();
    WsClient a;
    a.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return a.count("state") == 1; }));
    a.socket.sendTextMessage(QStringLiteral("{not json"));
    send(a, {{"player", 1}, {"chaser", 4}});
    send(a, {{"preset", 99}});
    a.socket.sendBinaryMessage(QByteArray("x"));
    ASSERT_TRUE(waitFor([&] { return a.count("reply") == 4; }));
    for (const auto& m : a.messages) {
        if (m["type"] == "reply") {
            EXPECT_EQ(m["ok"], false);
            EXPECT_FALSE(m["error"].get<std::string>().empty());
        }
    }
    EXPECT_FALSE(a.closed);
}

TEST_F(RemoteServerTest, HttpStateCommandsAndErrors) {
    startServer();
    const HttpAnswer state = http("GET", QStringLiteral("/api/state"));
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.body["frame"].size(), 256u);

    const HttpAnswer ok = http("POST", QStringLiteral("/api/command"), R"({"master":30})");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, json({{"ok", true}}));
    EXPECT_EQ(play().masterFader.value(), 70);

    const std::vector<std::tuple<QByteArray, QString, QByteArray, int>> cases = {
        {"POST", QStringLiteral("/api/command"), "{\"master\":", 400},
        {"POST", QStringLiteral("/api/command"), "", 400},
        {"POST", QStringLiteral("/api/command"), R"({"warp":9})", 400},
        {"POST", QStringLiteral("/api/command"), R"({"master":-1})", 400},
        {"POST", QStringLiteral("/api/command"), QByteArray(64 * 1024 + 1, ' '), 413},
        {"GET", QStringLiteral("/api/command"), {}, 405},
        {"POST", QStringLiteral("/api/state"), "{}", 405},
        {"GET", QStringLiteral("/api/nothing"), {}, 404},
    };
    for (const auto& [method, path, body, status] : cases) {
        const HttpAnswer a = http(method, path, body);
        EXPECT_EQ(a.status, status) << path.toStdString() << " " << body.left(30).toStdString();
        EXPECT_EQ(a.body["ok"], false);
    }
    // 64 kB exactly is still read (and is not a command).
    const HttpAnswer edge = http("POST", QStringLiteral("/api/command"), QByteArray(64 * 1024, ' '));
    EXPECT_EQ(edge.status, 400);
    EXPECT_EQ(play().masterFader.value(), 70);
}

TEST_F(RemoteServerTest, TheRootServesAPage) {
    startServer();
    QNetworkReply* reply = net.get(QNetworkRequest(url(QStringLiteral("/"))));
    ASSERT_TRUE(waitFor([reply] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(reply->readAll().contains("<html"));
    // Only its own files run in it, and no other site may frame it.
    const struct {
        const char* header;
        const char* holds;
    } security[] = {
        {"Content-Security-Policy", "default-src 'self'"},
        {"Content-Security-Policy", "frame-ancestors 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
    for (const auto& h : security) {
        EXPECT_TRUE(reply->rawHeader(h.header).contains(h.holds)) << h.header << ": " << reply->rawHeader(h.header).toStdString();
    }
    reply->deleteLater();
    QNetworkReply* sneaky = net.get(QNetworkRequest(url(QStringLiteral("/../../etc/passwd"))));
    ASSERT_TRUE(waitFor([sneaky] { return sneaky->isFinished(); }));
    EXPECT_EQ(sneaky->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    sneaky->deleteLater();
}

// 127.0.0.2 is still this machine, but it is not the address the operator
// keeps to himself: a key is asked for there.
TEST_F(RemoteServerTest, AnotherAddressAsksForTheKeyAndSlowsDownGuessers) {
    startServer("127.0.0.2", "right-key-1234567");
    // No key is no guess, however often.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(http("GET", QStringLiteral("/api/state")).status, 401);
    // A stray wrong key or a few cost nothing: the right one still works at once.
    EXPECT_EQ(http("GET", QStringLiteral("/api/state"), {}, "wrong-key-123").status, 401);
    EXPECT_EQ(http("GET", QStringLiteral("/api/state"), {}, "right-key-1234567").status, 200);
    // Past the free ones, the address waits, also with the right key.
    for (int i = 0; i < StrikeTable::kFreeFailures; ++i) {
        EXPECT_EQ(http("GET", QStringLiteral("/api/state"), {}, "wrong-key-123").status, 401) << i;
    }
    EXPECT_EQ(http("GET", QStringLiteral("/api/state"), {}, "wrong-key-123").status, 401);
    EXPECT_EQ(http("GET", QStringLiteral("/api/state"), {}, "right-key-1234567").status, 429);
    pause(1100);
    const HttpAnswer ok = http("GET", QStringLiteral("/api/state"), {}, "right-key-1234567");
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.body.contains("players"));
    EXPECT_EQ(http("POST", QStringLiteral("/api/command"), R"({"master":10})", "right-key-1234567").status, 200);
    EXPECT_EQ(play().masterFader.value(), 90);
}

TEST_F(RemoteServerTest, AWebSocketGivesTheKeyInItsAddressOrFirstMessage) {
    startServer("127.0.0.2", "right-key-1234567");
    WsClient byUrl, byMessage, wrong;
    byUrl.socket.open(wsUrl(QStringLiteral("key=right-key-1234567")));
    ASSERT_TRUE(waitFor([&] { return byUrl.count("state") == 1; }));

    byMessage.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return byMessage.socket.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(byMessage.count("state"), 0);
    send(byMessage, {{"key", "right-key-1234567"}, {"master", 20}});
    ASSERT_TRUE(waitFor([&] { return byMessage.count("state") == 1 && byMessage.count("reply") == 1; }));
    EXPECT_EQ(play().masterFader.value(), 80);

    wrong.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return wrong.socket.state() == QAbstractSocket::ConnectedState; }));
    send(wrong, {{"key", "guess"}, {"master", 0}});
    ASSERT_TRUE(waitFor([&] { return wrong.closed; }));
    ASSERT_NE(wrong.last("error"), nullptr);
    EXPECT_EQ((*wrong.last("error"))["status"], 401);
    EXPECT_EQ(wrong.count("state"), 0);
    EXPECT_EQ(play().masterFader.value(), 80);
}

TEST_F(RemoteServerTest, TwoHundredClientsAllGetTheState) {
    startServer();
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        clients.back()->socket.open(wsUrl());
    }
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& c : clients) {
                if (c->count("state") != 1) return false;
            }
            return true;
        },
        30000));
    EXPECT_EQ(server->clientCount(), 200);
    for (auto& c : clients) c->socket.close();
    ASSERT_TRUE(waitFor([&] { return server->clientCount() == 0; }, 10000));
}

TEST_F(RemoteServerTest, AClientThatStopsReadingGetsTheWholeStateLater) {
    startServer();
    // A raw socket that does the handshake and then never reads.
    QTcpSocket stalled;
    stalled.connectToHost(host_, server->port());
    ASSERT_TRUE(waitFor([&] { return stalled.state() == QAbstractSocket::ConnectedState; }));
    stalled.write(upgradeRequest());
    ASSERT_TRUE(waitFor([&] { return server->clientCount() == 1; }));
    stalled.setReadBufferSize(1);
    WsClient healthy;
    healthy.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return healthy.count("state") == 1; }));
    // Many changes: the healthy client follows them all, the desk never waits.
    for (int i = 0; i < 300; ++i) {
        play().masterFader.setValue(i % 101);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    play().masterFader.setValue(33);
    json seen = (*healthy.last("state"))["state"];
    ASSERT_TRUE(waitFor([&] {
        for (const auto& m : healthy.messages) {
            if (m["type"] == "patch") applyStatePatch(seen, m["patch"]);
        }
        healthy.messages.clear();
        return seen["master"] == 67;
    }));
}


// A browser sends what any page tells it to, to 127.0.0.1 as well: only the
// desk's own page (its Origin) and tools (no Origin) may drive the desk, and
// only under the listener's own name (a foreign Host is a renamed site, DNS
// rebinding). No answer ever allows another site to read it.
TEST_F(RemoteServerTest, OnlyItsOwnPageAndToolsMayDriveTheDesk) {
    startServer();
    const QByteArray own = authority();
    const QByteArray otherPort = authority(1);
    const auto request = [](const QByteArray& line, const QByteArray& headers, const QByteArray& body = {}) {
        QByteArray r = line + "\r\n" + headers;
        if (!body.isEmpty()) r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return r + "\r\n" + body;
    };
    const auto post = [&](const QByteArray& headers, const QByteArray& body) {
        return request("POST /api/command HTTP/1.1", headers, body);
    };
    const QByteArray take = R"({"master":30})";  // what an allowed POST does
    const QByteArray sneak = R"({"master":0})";  // what a refused one would do
    const QByteArray json = "Content-Type: application/json\r\n";
    const QByteArray ws =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    const QByteArray evil = "Origin: http://evil.example\r\n";
    struct Case {
        const char* what;
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {"a page elsewhere posts plain text", post("Host: " + own + "\r\n" + evil + "Content-Type: text/plain\r\n", sneak), 403},
        {"a page elsewhere posts JSON", post("Host: " + own + "\r\n" + evil + json, sneak), 403},
        {"a sandboxed page", post("Host: " + own + "\r\nOrigin: null\r\n" + json, sneak), 403},
        {"the same host over https", post("Host: " + own + "\r\nOrigin: https://" + own + "\r\n" + json, sneak), 403},
        {"the same host on another port", post("Host: " + own + "\r\nOrigin: http://" + otherPort + "\r\n" + json, sneak), 403},
        {"a form without Origin", post("Host: " + own + "\r\nContent-Type: application/x-www-form-urlencoded\r\n", sneak), 415},
        {"plain text without Origin", post("Host: " + own + "\r\nContent-Type: text/plain\r\n", sneak), 415},
        {"no Content-Type", post("Host: " + own + "\r\n", sneak), 415},
        {"a renamed site posts", post("Host: evil.example:" + QByteArray::number(server->port()) + "\r\n" + json, sneak), 421},
        {"a renamed site reads the state", request("GET /api/state HTTP/1.1", "Host: evil.example:" + QByteArray::number(server->port()) + "\r\n"), 421},
        {"a renamed site loads the page", request("GET / HTTP/1.1", "Host: evil.example:" + QByteArray::number(server->port()) + "\r\n"), 421},
        {"a name that begins as the address", request("GET /api/state HTTP/1.1", "Host: 127.0.0.1.evil.example:" + QByteArray::number(server->port()) + "\r\n"), 421},
        {"the address with another port", request("GET /api/state HTTP/1.1", "Host: " + otherPort + "\r\n"), 421},
        {"the address without its port", request("GET /api/state HTTP/1.1", "Host: 127.0.0.1\r\n"), 421},
        {"a preflight from a page elsewhere",
         request("OPTIONS /api/command HTTP/1.1", "Host: " + own + "\r\n" + evil +
                                                       "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n"),
         403},
        {"a preflight from its own page",
         request("OPTIONS /api/command HTTP/1.1", "Host: " + own + "\r\nOrigin: http://" + own + "\r\nAccess-Control-Request-Method: POST\r\n"), 405},
        {"a WebSocket from a page elsewhere", request("GET /api/ws HTTP/1.1", "Host: " + own + "\r\n" + evil + ws), 403},
        {"a WebSocket under a renamed site", request("GET /api/ws HTTP/1.1", "Host: evil.example:" + QByteArray::number(server->port()) + "\r\n" + ws), 421},
        {"two Host headers", request("GET /api/state HTTP/1.1", "Host: " + own + "\r\nHost: evil.example\r\n"), 400},
        {"an absolute address", request("GET http://evil.example/api/state HTTP/1.1", "Host: " + own + "\r\n"), 400},
        {"its own page posts", post("Host: " + own + "\r\nOrigin: http://" + own + "\r\nContent-Type: application/json; charset=utf-8\r\n", take), 200},
        {"its own page as localhost posts",
         post("Host: localhost:" + QByteArray::number(server->port()) + "\r\nOrigin: http://localhost:" + QByteArray::number(server->port()) + "\r\n" + json, take), 200},
        {"a tool posts", post("Host: " + own + "\r\n" + json, take), 200},
        {"an HTTP/1.0 tool without Host", request("GET /api/state HTTP/1.0", ""), 200},
        {"the page loads", request("GET / HTTP/1.1", "Host: " + own + "\r\n"), 200},
        {"its own page's WebSocket", request("GET /api/ws HTTP/1.1", "Host: " + own + "\r\nOrigin: http://" + own + "\r\n" + ws), 101},
        {"a tool's WebSocket", request("GET /api/ws HTTP/1.1", "Host: " + own + "\r\n" + ws), 101},
    };
    for (const Case& c : cases) {
        const RawAnswer a = raw(c.request);
        EXPECT_EQ(a.status, c.status) << c.what << "\n" << a.text.left(400).toStdString();
        EXPECT_EQ(a.closed, c.status != 101) << c.what;
        // (A WebSocket's handshake is no answer a page reads.)
        if (c.status != 101) {
            EXPECT_FALSE(a.text.toLower().contains("access-control-allow")) << c.what;
        }
        EXPECT_EQ(a.text.contains(R"("ok":false)"), c.status >= 400) << c.what;
    }
    EXPECT_EQ(play().masterFader.value(), 70);
}

// Off the loopback the phone reaches the desk under the machine's address
// in the room, or a name for it: any Host goes, the pass key guards. The
// Origin must still be the page of the Host it was sent to.
TEST_F(RemoteServerTest, HostAndOriginRulesOnAndOffTheLoopback) {
    struct HostCase {
        ListenAddress listener;
        QByteArray host;
        bool accepted;
    };
    const HostCase hosts[] = {
        {{"0.0.0.0", 8080}, "192.168.1.20:8080", true},
        {{"0.0.0.0", 8080}, "desk.local:8080", true},
        {{"192.168.1.20", 8080}, "evil.example", true},
        {{"127.0.0.1", 8080}, "127.0.0.1:8080", true},
        {{"127.0.0.1", 8080}, "LOCALHOST:8080", true},
        {{"127.0.0.1", 8080}, "[::1]:8080", true},
        {{"127.0.0.1", 8080}, "", true},
        {{"127.0.0.1", 8080}, "evil.example:8080", false},
        {{"127.0.0.1", 8080}, "127.0.0.1", false},
        {{"127.0.0.1", 8080}, "127.0.0.1:80", false},
        {{"127.0.0.1", 8080}, "127.0.0.1:8080:8080", false},
        {{"127.0.0.1", 8080}, "192.168.1.20:8080", false},
        {{"127.0.0.1", 80}, "localhost", true},
        {{"127.0.0.2", 8080}, "127.0.0.2:8080", true},
        {{"localhost", 8080}, "localhost:8080", true},
        {{"localhost", 8080}, "evil.example:8080", false},
        {{"::1", 8080}, "[::1]:8080", true},
        {{"::1", 8080}, "[::2]:8080", false},
    };
    for (const HostCase& c : hosts) {
        EXPECT_EQ(RemoteServer::hostAccepted(c.listener, c.host), c.accepted)
            << c.listener.host << ":" << c.listener.port << " Host " << c.host.toStdString();
    }
    struct OriginCase {
        QByteArray origin, host;
        bool accepted;
    };
    const OriginCase origins[] = {
        {"", "192.168.1.20:8080", true},
        {"http://192.168.1.20:8080", "192.168.1.20:8080", true},
        {"http://Desk.Local", "desk.local:80", true},
        {"http://evil.example", "192.168.1.20:8080", false},
        {"http://192.168.1.20:8081", "192.168.1.20:8080", false},
        {"https://192.168.1.20:8080", "192.168.1.20:8080", false},
        {"null", "192.168.1.20:8080", false},
        {"http://192.168.1.20:8080", "", false},
    };
    for (const OriginCase& c : origins) {
        EXPECT_EQ(RemoteServer::originAccepted(c.origin, c.host), c.accepted)
            << "Origin " << c.origin.toStdString() << " Host " << c.host.toStdString();
    }
}

// A body is refused as soon as its size is known to be too large: from
// Content-Length, or as a chunked body's chunks add up, while the client is
// still sending; the desk never waits for it.
TEST_F(RemoteServerTest, ABodyOver64kBIsRefusedBeforeItIsRead) {
    startServer();
    const QByteArray head = "POST /api/command HTTP/1.1\r\nHost: " + authority() + "\r\nContent-Type: application/json\r\n";
    const QByteArray chunk = QByteArray::number(8192, 16) + "\r\n" + QByteArray(8192, ' ') + "\r\n";
    struct Case {
        const char* what;
        QByteArray head;
        QByteArray more;  // sent again and again until the desk answers
        int status;
    };
    const Case cases[] = {
        {"256 MB declared", head + "Content-Length: 268435456\r\n\r\n", QByteArray(64 * 1024, ' '), 413},
        {"a chunked body past 64 kB", head + "Transfer-Encoding: chunked\r\n\r\n", chunk, 413},
        {"a head past 16 kB", head + "X-Padding: ", QByteArray(4096, 'a'), 431},
        {"a length that is no number", head + "Content-Length: 12x\r\n\r\n", {}, 400},
        {"a length and chunks at once", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", {}, 400},
    };
    for (const Case& c : cases) {
        QTcpSocket socket;
        ASSERT_TRUE(connectRaw(socket)) << c.what;
        socket.write(c.head);
        QByteArray answer;
        // At most 4 MB go out, far short of what was declared.
        for (int i = 0; i < 64 && statusOf(answer) == 0 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
            if (!c.more.isEmpty()) socket.write(c.more);
            pause(10);
            answer += socket.readAll();
        }
        EXPECT_TRUE(waitFor([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        })) << c.what;
        EXPECT_EQ(statusOf(answer), c.status) << c.what << "\n" << answer.left(300).toStdString();
    }
    // The desk took nothing from them, and takes a command that comes in
    // chunks, or after a tool waited to hear it may send its body.
    EXPECT_EQ(http("GET", QStringLiteral("/api/state")).status, 200);
    const RawAnswer chunked = raw(head + "Transfer-Encoding: chunked\r\n\r\n" + "7\r\n{\"maste\r\n" + "6\r\nr\":30}\r\n" + "0\r\n\r\n");
    EXPECT_EQ(chunked.status, 200) << chunked.text.toStdString();
    EXPECT_EQ(play().masterFader.value(), 70);

    QTcpSocket waiting;
    ASSERT_TRUE(connectRaw(waiting));
    waiting.write(head + "Content-Length: 13\r\nExpect: 100-continue\r\n\r\n");
    QByteArray answer;
    ASSERT_TRUE(waitFor([&] { return (answer += waiting.readAll()).contains("100 Continue"); }));
    waiting.write(R"({"master":40})");
    EXPECT_TRUE(waitFor([&] { return statusOf(answer += waiting.readAll()) == 200; })) << answer.toStdString();
    EXPECT_EQ(play().masterFader.value(), 60);
}

// Where a key is asked for, a request without it is answered from its head:
// the desk never waits for, nor keeps, a body it would throw away. A body
// within the size limit is not waited for either (without the check the
// desk would wait for it, then time out).
TEST_F(RemoteServerTest, WithoutTheKeyTheBodyIsNeverWaitedFor) {
    startServer("127.0.0.2", "right-key-1234567");
    const QByteArray head = "POST /api/command HTTP/1.1\r\nHost: " + authority() + "\r\nContent-Type: application/json\r\n";
    struct Case {
        const char* what;
        QByteArray headers;
        int status;
    };
    const Case cases[] = {
        {"no key, 60 kB declared", "Content-Length: 60000\r\n", 401},
        {"no key, 100 MB declared", "Content-Length: 104857600\r\n", 401},
        {"a wrong key, 60 kB declared", "X-Tolmara-Key: not-the-key-at-all\r\nContent-Length: 60000\r\n", 401},
        {"the key, 100 MB declared", "X-Tolmara-Key: right-key-1234567\r\nContent-Length: 104857600\r\n", 413},
    };
    for (const Case& c : cases) {
        QTcpSocket socket;
        ASSERT_TRUE(connectRaw(socket)) << c.what;
        socket.write(head + c.headers + "\r\n");
        QByteArray answer;
        // Well before the 10 s a request has to come whole.
        EXPECT_TRUE(waitFor([&] { return statusOf(answer += socket.readAll()) != 0; }, 3000)) << c.what;
        EXPECT_EQ(statusOf(answer), c.status) << c.what << "\n" << answer.left(300).toStdString();
    }
    // The key in the head lets the body through.
    const RawAnswer ok = raw(head + "X-Tolmara-Key: right-key-1234567\r\nContent-Length: 13\r\n\r\n" + R"({"master":30})");
    EXPECT_EQ(ok.status, 200) << ok.text.toStdString();
    EXPECT_EQ(play().masterFader.value(), 70);
}

// Connections that say nothing: each address gets a few, and past the
// listener's budget for requests under way the oldest ones of the busiest
// address make room. The operator, from an address of his own, still gets
// in every time (before, 128 idle ones closed the door for 10 s).
TEST_F(RemoteServerTest, IdleConnectionsNeverKeepTheOperatorOut) {
    startServer("127.0.0.2", "right-key-1234567");
    struct Case {
        const char* what;
        int addresses;      // 127.0.0.5 onwards
        int perAddress;
        int heldAtMost;     // of all of them, still open once the desk has seen them
    };
    const Case cases[] = {
        {"one address", 1, 150, RemoteServer::kMaxPerAddress},
        {"three addresses", 3, 60, RemoteServer::kMaxArriving},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int a = 0; a < c.addresses; ++a) {
            for (int i = 0; i < c.perAddress; ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(5 + a)));
                socket->connectToHost(host_, server->port());
                idle.push_back(std::move(socket));
                // Every few, let the desk take them in.
                if (i % 8 == 0) QCoreApplication::processEvents();
            }
        }
        const auto open = [&] {
            return std::count_if(idle.begin(), idle.end(), [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
        };
        EXPECT_TRUE(waitFor([&] { return open() <= c.heldAtMost; }, 3000)) << c.what << ": " << open() << " still open";
        // The operator's requests and a keyed WebSocket, from 127.0.0.4.
        for (int i = 0; i < 5; ++i) {
            QTcpSocket op;
            op.bind(QHostAddress(QStringLiteral("127.0.0.4")));
            ASSERT_TRUE(connectRaw(op)) << c.what;
            op.write("GET /api/state HTTP/1.1\r\nHost: " + authority() + "\r\nX-Tolmara-Key: right-key-1234567\r\n\r\n");
            QByteArray answer;
            EXPECT_TRUE(waitFor([&] { return statusOf(answer += op.readAll()) != 0; }, 3000)) << c.what;
            EXPECT_EQ(statusOf(answer), 200) << c.what;
        }
    }
}

// Sockets that never give a key, from many addresses at once, more than
// the listener has client slots: they get a small budget of their own, and
// the operator's sockets get in beside them, with the key in the address
// or, as the phone page does, in the first message.
TEST_F(RemoteServerTest, KeylessWebSocketsNeverTakeTheOperatorsPlace) {
    startServer("127.0.0.2", "right-key-1234567");
    const auto upgradeFrom = [&](QTcpSocket& socket, const QString& from, const QByteArray& query) {
        socket.bind(QHostAddress(from));
        socket.connectToHost(host_, server->port());
        const QByteArray request = upgradeRequest();
        socket.write(query.isEmpty() ? request : QByteArray(request).replace("/api/ws", "/api/ws?" + query));
    };
    std::vector<std::unique_ptr<QTcpSocket>> keyless;
    for (int a = 0; a < 9; ++a) {
        for (int i = 0; i < 40; ++i) {
            keyless.push_back(std::make_unique<QTcpSocket>());
            upgradeFrom(*keyless.back(), QStringLiteral("127.0.0.%1").arg(5 + a), {});
        }
        QCoreApplication::processEvents();
    }
    // Those that made room are gone once their close went out.
    pause(3500);
    EXPECT_LE(server->clientCount(), RemoteServer::kMaxKeyless);
    const auto stateCame = [&](QTcpSocket& socket, QByteArray& got) {
        return waitFor([&] { return (got += socket.readAll()).contains("\"type\":\"state\""); }, 3000);
    };
    for (int i = 0; i < 10; ++i) {
        QTcpSocket byAddress;
        upgradeFrom(byAddress, QStringLiteral("127.0.0.4"), "key=right-key-1234567");
        QByteArray got;
        EXPECT_TRUE(stateCame(byAddress, got)) << "try " << i << ": " << got.left(200).toStdString();

        QTcpSocket byMessage;
        upgradeFrom(byMessage, QStringLiteral("127.0.0.4"), {});
        QByteArray head;
        ASSERT_TRUE(waitFor([&] { return statusOf(head += byMessage.readAll()) != 0; })) << "try " << i;
        ASSERT_EQ(statusOf(head), 101) << head.toStdString();
        byMessage.write(clientFrame(0x1, R"({"key":"right-key-1234567"})"));
        EXPECT_TRUE(stateCame(byMessage, head)) << "try " << i;
    }
    // A wrong key with the upgrade is refused before the socket opens.
    QTcpSocket wrong;
    upgradeFrom(wrong, QStringLiteral("127.0.0.3"), "key=wrong-key-0000000");
    QByteArray answer;
    EXPECT_TRUE(waitFor([&] { return statusOf(answer += wrong.readAll()) != 0; }));
    EXPECT_EQ(statusOf(answer), 401);
}

// Brackets nested deeper than 32 levels are refused before anything parses
// or echoes them (a deep enough id, echoed, took megabytes of stack).
TEST_F(RemoteServerTest, DeeplyNestedCommandsAreRefusedUnread) {
    startServer();
    const auto nested = [](int depth) {
        return "{\"master\":10,\"id\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    };
    struct Case {
        const char* what;
        QByteArray body;
        bool tooDeep;
    };
    const Case cases[] = {
        {"an id 31 deep", nested(31), false},
        {"an id 32 deep", nested(32), true},
        {"an id 30,000 deep", nested(30000), true},
        {"brackets in a string do not count", "{\"master\":10,\"id\":\"" + QByteArray(100, '[') + "\"}", false},
        {"64 kB of opening brackets", QByteArray(64000, '['), true},
    };
    for (const Case& c : cases) {
        play().masterFader.setValue(0);
        const HttpAnswer a = http("POST", QStringLiteral("/api/command"), c.body);
        const bool refused = a.body.value("error", "").find("deeper than 32") != std::string::npos;
        EXPECT_EQ(refused, c.tooDeep) << c.what << ": " << a.status << " " << a.body.dump().substr(0, 200);
        if (c.tooDeep) {
            EXPECT_EQ(a.status, 400) << c.what;
        }
        EXPECT_EQ(play().masterFader.value(), c.tooDeep ? 0 : 90) << c.what;
    }
    WsClient ws;
    ws.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return ws.count("state") == 1; }));
    ws.socket.sendTextMessage(QString::fromLatin1(QByteArray("{\"master\":20,\"id\":") + QByteArray(40, '[') + QByteArray(40, ']') + "}"));
    ASSERT_TRUE(waitFor([&] { return ws.count("reply") == 1; }));
    EXPECT_EQ((*ws.last("reply"))["ok"], false);
    EXPECT_NE((*ws.last("reply"))["error"].get<std::string>().find("deeper than 32"), std::string::npos);
    EXPECT_EQ(play().masterFader.value(), 0);
}

// Fader moves that queue up behind each other go to the desk as the latest
// one; every message still gets its reply, in order, and a move never jumps
// a command sent between (SubMast OFF here would undo it).
TEST_F(RemoteServerTest, FaderMovesWaitingInLineAreMerged) {
    startServer();
    Fader& fader = play().submasterFaders[3];
    int moves = 0;
    const auto original = fader.onChange;
    fader.onChange = [&] {
        ++moves;
        if (original) original();
    };
    WsClient a;
    a.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return a.count("state") == 1; }));
    constexpr int kMoves = 400;
    for (int i = 0; i < kMoves; ++i) send(a, {{"submaster", 4}, {"level", i % 250 + 1}, {"id", i}});
    send(a, {{"submasters_off", true}, {"id", kMoves}});
    send(a, {{"submaster", 4}, {"level", 200}, {"id", kMoves + 1}});
    send(a, {{"submaster", 4}, {"level", 999}, {"id", kMoves + 2}});
    ASSERT_TRUE(waitFor([&] { return a.count("reply") == kMoves + 3; }, 10000)) << a.count("reply");
    int next = 0;
    for (const auto& m : a.messages) {
        if (m["type"] != "reply") continue;
        EXPECT_EQ(m["id"], next) << m.dump();
        EXPECT_EQ(m["ok"], next != kMoves + 2) << m.dump();
        ++next;
    }
    EXPECT_EQ(255 - fader.value(), 200);
    EXPECT_LT(moves, 50) << "each of " << kMoves << " moves ran on its own";
    fader.onChange = original;
}

// A command is small: a WebSocket message over 4 kB is refused with 1009
// before the desk reads it whole, and the others go on.
TEST_F(RemoteServerTest, AWebSocketMessageOver4kBClosesTheSocket) {
    startServer();
    WsClient big, fits;
    big.socket.open(wsUrl());
    fits.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return big.count("state") == 1 && fits.count("state") == 1; }));
    const std::string padding(RemoteServer::kMaxMessageBytes, ' ');
    big.socket.sendTextMessage(QString::fromStdString(R"({"master":10})" + padding));
    fits.socket.sendTextMessage(QString::fromStdString(R"({"master":20})" + padding.substr(0, 4000)));
    ASSERT_TRUE(waitFor([&] { return big.closed && fits.count("reply") == 1; }));
    EXPECT_EQ(big.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_EQ((*fits.last("reply"))["ok"], true);
    EXPECT_EQ(play().masterFader.value(), 80);
}

// A client that sends and never reads what comes back (replies, pongs)
// is closed with 1008 once that passes 1 MB, or when its queue overflows;
// the others go on.
TEST_F(RemoteServerTest, AFloodingClientThatNeverReadsIsClosed) {
    startServer();
    WsClient healthy;
    healthy.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return healthy.count("state") == 1; }));
    struct Flood {
        const char* what;
        QByteArray frame;
        int count;
        bool seesTheClose;  // a pinger is still sent pongs: it may be cut off
    };
    const Flood floods[] = {
        {"bad commands", clientFrame(0x1, "x"), 300000, true},
        {"valid fader moves", clientFrame(0x1, R"({"submaster":2,"level":9})"), 400000, true},
        {"pings", clientFrame(0x9, QByteArray(125, 'p')), 100000, false},
    };
    for (const Flood& f : floods) {
        QTcpSocket flooder;
        ASSERT_TRUE(connectRaw(flooder)) << f.what;
        flooder.setReadBufferSize(1);
        flooder.write(upgradeRequest());
        ASSERT_TRUE(waitFor([&] { return server->clientCount() == 2; })) << f.what;
        QByteArray burst;
        for (int i = 0; i < 1000; ++i) burst += f.frame;
        for (int sent = 0; sent < f.count && flooder.state() == QAbstractSocket::ConnectedState; sent += 1000) {
            flooder.write(burst);
            if (flooder.bytesToWrite() > 4 * 1024 * 1024) pause(5);
        }
        // Now read everything the desk sent, up to its close.
        flooder.setReadBufferSize(0);
        QByteArray got;
        ASSERT_TRUE(waitFor(
            [&] {
                got += flooder.readAll();
                return server->clientCount() == 1 && flooder.state() == QAbstractSocket::UnconnectedState;
            },
            20000))
            << f.what << ": still " << server->clientCount() << " clients";
        got += flooder.readAll();
        if (f.seesTheClose) {
            const qsizetype frames = got.indexOf("\r\n\r\n");
            ASSERT_GE(frames, 0) << f.what;
            EXPECT_EQ(closeCodeIn(got.mid(frames + 4)), 1008) << f.what;
        }
    }
    // The desk went on serving the reader.
    play().masterFader.setValue(12);
    json seen = (*healthy.last("state"))["state"];
    EXPECT_TRUE(waitFor([&] {
        for (const auto& m : healthy.messages) {
            if (m["type"] == "patch") applyStatePatch(seen, m["patch"]);
        }
        healthy.messages.clear();
        return seen["master"] == 88;
    }));
}

// Where a key is asked for, a WebSocket that gives none is told so, as the
// guide promises, before it is closed: at once when its first message has
// no key (as the phone page sends it without one), else after the wait.
TEST_F(RemoteServerTest, AWebSocketWithoutAKeyIsToldWhyBeforeTheClose) {
    startServer("127.0.0.2", "right-key-1234567", 300);
    for (const bool saysSomething : {false, true}) {
        WsClient c;
        c.socket.open(wsUrl());
        ASSERT_TRUE(waitFor([&] { return c.socket.state() == QAbstractSocket::ConnectedState; }));
        if (saysSomething) send(c, {{"key", ""}});
        ASSERT_TRUE(waitFor([&] { return c.closed; })) << saysSomething;
        ASSERT_NE(c.last("error"), nullptr) << saysSomething;
        EXPECT_EQ((*c.last("error"))["status"], 401);
        EXPECT_EQ((*c.last("error"))["error"], "a pass key is needed");
        EXPECT_EQ(c.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        EXPECT_EQ(c.count("state"), 0);
    }
}

// A client must mask its frames: one that comes without a mask is never
// run, and the desk closes that connection with 1002 (protocol error).
// Masked frames are taken as ever, however the bytes are split, and the
// other clients go on. A frame sent in the upgrade's own packet, before
// the handshake is answered, is judged the same.
TEST_F(RemoteServerTest, AnUnmaskedFrameIsNeverRunAndClosesWith1002) {
    startServer();
    WsClient healthy;
    healthy.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return healthy.count("state") == 1; }));
    enum class Masked {
        None,             // the unmasked frame is the first
        Apart,            // answered before the unmasked frame is sent
        ByteByByte,       // the same, a byte at a time
        WithTheUpgrade,   // in one write with the upgrade and the unmasked frame
    };
    struct Case {
        const char* what;
        Masked masked;
        bool withTheUpgrade;  // the unmasked frame goes in the upgrade's write
    };
    const Case cases[] = {
        {"after masked commands", Masked::Apart, false},
        {"after masked commands sent a byte at a time", Masked::ByteByByte, false},
        {"in the upgrade's own packet", Masked::None, true},
        {"in the upgrade's packet, behind masked commands", Masked::WithTheUpgrade, true},
    };
    const QByteArray unmasked = clientFrame(0x1, R"({"submaster":4,"level":99})", false);
    const QByteArray masked = clientFrame(0x9, "ping") + clientFrame(0x1, QByteArray(300, ' ') + R"({"submaster":4,"level":33,"id":"m"})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play().submasterFaders[3].setValue(255);  // level 0
        QTcpSocket raw;
        ASSERT_TRUE(connectRaw(raw));
        QByteArray got;
        if (c.withTheUpgrade) {
            raw.write(upgradeRequest() + (c.masked == Masked::WithTheUpgrade ? masked : QByteArray()) + unmasked);
        } else {
            raw.write(upgradeRequest());
            ASSERT_TRUE(waitFor([&] { return server->clientCount() == 2; }));
            if (c.masked == Masked::ByteByByte) {
                for (char byte : masked) {
                    raw.write(&byte, 1);
                    raw.flush();
                    pause(1);
                }
            } else {
                raw.write(masked);
            }
            ASSERT_TRUE(waitFor([&] {
                got += raw.readAll();
                return got.contains(R"("id":"m")");
            })) << "a masked command is answered";
            EXPECT_EQ(remoteState(*desk)["submasters"][3]["level"], 33);
            raw.write(unmasked);
        }
        ASSERT_TRUE(waitFor(
            [&] {
                got += raw.readAll();
                return raw.state() == QAbstractSocket::UnconnectedState;
            },
            10000))
            << "the desk closes the connection";
        got += raw.readAll();
        EXPECT_EQ(statusOf(got), 101);
        const qsizetype frames = got.indexOf("\r\n\r\n");
        ASSERT_GE(frames, 0);
        EXPECT_EQ(closeCodeIn(got.mid(frames + 4)), 1002);
        EXPECT_NE(remoteState(*desk)["submasters"][3]["level"], 99) << "the unmasked command was run";
        ASSERT_TRUE(waitFor([&] { return server->clientCount() == 1; }));
    }
    // The other client never noticed.
    send(healthy, {{"submaster", 4}, {"level", 12}, {"id", "h"}});
    ASSERT_TRUE(waitFor([&] { return healthy.count("reply") == 1; }));
    EXPECT_EQ((*healthy.last("reply"))["ok"], true);
    EXPECT_FALSE(healthy.closed);
}

// A client may send its key and first commands right behind the upgrade,
// before it has the answer: they are taken, in order, once the handshake
// is done, and judged as if they had come after it. Only a few messages'
// worth may come that early.
TEST_F(RemoteServerTest, FramesSentWithTheUpgradeAreTakenInOrder) {
    const std::string key = "right-key-1234567";
    const auto command = [](int level, const char* id, qsizetype padding = 0) {
        return clientFrame(0x1, QByteArray(padding, ' ') + R"({"submaster":5,"level":)" + QByteArray::number(level) +
                                    R"(,"id":")" + id + R"("})");
    };
    QByteArray flood;
    for (int i = 0; i < 18; ++i) flood += command(77, "f", 4000);
    struct Case {
        const char* what;
        bool keyed;
        QByteArray frames;  // sent in one write with the upgrade
        int level;          // submaster 5 afterwards
        QByteArrayList answered;
        int closeCode;      // 0: the connection stays open
        QByteArray rest;    // written once the handshake's answer is in
    };
    const QByteArray split = command(88, "s");
    const QByteArray unmasked = clientFrame(0x1, R"({"submaster":5,"level":99})", false);
    const Case cases[] = {
        {"a ping and two commands", false, clientFrame(0x9, "ping") + command(33, "a") + command(44, "b"), 44,
         {R"("id":"a")", R"("id":"b")", QByteArray("\x8a\x04ping", 6)}, 0, {}},
        {"the key and a command", true, clientFrame(0x1, R"({"key":"right-key-1234567"})") + command(55, "k"), 55,
         {R"("id":"k")"}, 0, {}},
        {"a wrong key and a command", true, clientFrame(0x1, R"({"key":"wrong-key-7654321"})") + command(66, "w"), 0,
         {R"("status":401)"}, 1008, {}},
        {"more than a few messages' worth", false, flood, 0, {}, 1008, {}},
        {"a command split across the answer", false, split.left(5), 88, {R"("id":"s")"}, 0, split.mid(5)},
        {"an unmasked frame split across the answer", false, unmasked.left(1), 0, {}, 1002, unmasked.mid(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.reset();
        startServer("127.0.0.1", c.keyed ? key : "");
        play().submasterFaders[4].setValue(255);  // level 0
        QTcpSocket raw;
        ASSERT_TRUE(connectRaw(raw));
        raw.write(upgradeRequest() + c.frames);
        QByteArray got;
        if (!c.rest.isEmpty()) {
            ASSERT_TRUE(waitFor([&] {
                got += raw.readAll();
                return got.contains("\r\n\r\n");
            }));
            raw.write(c.rest);
        }
        const auto allAnswered = [&] {
            for (const QByteArray& a : c.answered) {
                if (!got.contains(a)) return false;
            }
            return true;
        };
        ASSERT_TRUE(waitFor([&] {
            got += raw.readAll();
            return allAnswered() && (c.closeCode == 0 || raw.state() == QAbstractSocket::UnconnectedState);
        }, 10000)) << got.left(200).toStdString();
        EXPECT_EQ(statusOf(got), 101);
        EXPECT_EQ(remoteState(*desk)["submasters"][4]["level"], c.level);
        const QByteArray frames = got.mid(got.indexOf("\r\n\r\n") + 4);
        EXPECT_EQ(closeCodeIn(frames), c.closeCode);
        if (c.closeCode == 0) {
            // The connection goes on as any other.
            raw.write(command(22, "later"));
            ASSERT_TRUE(waitFor([&] {
                got += raw.readAll();
                return got.contains(R"("id":"later")");
            }));
            EXPECT_EQ(remoteState(*desk)["submasters"][4]["level"], 22);
        }
    }
}

}  // namespace
}  // namespace tolmara::testing
