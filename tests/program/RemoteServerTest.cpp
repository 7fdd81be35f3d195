// The remote listener on 127.0.0.x with real HTTP and WebSocket clients:
// the whole state on connect, a patch after each change, pass keys, and bad
// input that is answered and never takes the desk down.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "DeskFixture.h"
#include "QtTestLoop.h"
#include "remote/RemoteApi.h"
#include "program/RemoteServer.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;

struct HttpAnswer {
    int status = 0;
    json body;
};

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
    void startServer(const std::string& host = "127.0.0.1", const std::string& key = "") {
        RemoteServer::Settings s;
        s.address.host = host;
        s.address.port = 0;
        s.passKey = key;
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

    std::unique_ptr<RemoteServer> server;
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
    reply->deleteLater();
    QNetworkReply* sneaky = net.get(QNetworkRequest(url(QStringLiteral("/../../etc/passwd"))));
    ASSERT_TRUE(waitFor([sneaky] { return sneaky->isFinished(); }));
    EXPECT_EQ(sneaky->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    sneaky->deleteLater();
}

// 127.0.0.2 is still this machine, but it is not the address the operator
// keeps to himself: a key is asked for there.
TEST_F(RemoteServerTest, AnotherAddressAsksForTheKeyAndSlowsDownGuessers) {
    startServer("127.0.0.2", "right-key-123");
    EXPECT_EQ(http("GET", QStringLiteral("/api/state")).status, 401);
    // The first wrong key locks the address out for a moment.
    EXPECT_EQ(http("GET", QStringLiteral("/api/state"), {}, "wrong-key-123").status, 429);
    pause(600);
    EXPECT_EQ(http("GET", QStringLiteral("/api/state"), {}, "wrong-key-123").status, 401);
    EXPECT_EQ(http("GET", QStringLiteral("/api/state"), {}, "right-key-123").status, 429);
    pause(1100);
    const HttpAnswer ok = http("GET", QStringLiteral("/api/state"), {}, "right-key-123");
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.body.contains("players"));
    EXPECT_EQ(http("POST", QStringLiteral("/api/command"), R"({"master":10})", "right-key-123").status, 200);
    EXPECT_EQ(play().masterFader.value(), 90);
}

TEST_F(RemoteServerTest, AWebSocketGivesTheKeyInItsAddressOrFirstMessage) {
    startServer("127.0.0.2", "right-key-123");
    WsClient byUrl, byMessage, wrong;
    byUrl.socket.open(wsUrl(QStringLiteral("key=right-key-123")));
    ASSERT_TRUE(waitFor([&] { return byUrl.count("state") == 1; }));

    byMessage.socket.open(wsUrl());
    ASSERT_TRUE(waitFor([&] { return byMessage.socket.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(byMessage.count("state"), 0);
    send(byMessage, {{"key", "right-key-123"}, {"master", 20}});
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
    stalled.write("GET /api/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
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

}  // namespace
}  // namespace tolmara::testing
