// SPDX-License-Identifier: Apache-2.0
#include "program/RemoteServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <limits>
#include <random>

#include "desk/Desk.h"
#include "platform/Controls.h"
#include "platform/FileError.h"
#include "remote/ClientFrames.h"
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

// Every answer closes its connection: the gate reads each request's head
// before Qt's server sees it, so a connection carries one request.
constexpr std::pair<const char*, const char*> kClose{"Connection", "close"};

// A refused connection is kept this long, its input read and thrown away,
// so that the client reads the answer instead of a reset.
constexpr int kLingerMs = 2000;
constexpr qint64 kLingerBytes = 1024 * 1024;
// A handed-over request must be answered by then; an answer read by then.
constexpr int kAnswerWaitMs = 30000;
// A client the desk closes is given this long to stop sending before the
// close goes out anyway (it counts as stopped after kQuietMs without
// input); then this long to read it before it is cut off.
constexpr int kCloseWaitMs = 1000;
constexpr int kQuietMs = 50;
constexpr int kCloseGraceMs = 2000;
// What one read of a connection takes at the most before its request is
// through the gate: a whole request's head and body, with room for a
// chunked body's framing.
constexpr qint64 kReadBufferBytes = RemoteServer::kMaxHeadBytes + RemoteServer::kMaxBodyBytes + 4096;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// "application/json" of "Application/JSON; charset=utf-8".
QByteArray mediaTypeOf(const QByteArray& contentType) {
    const qsizetype semi = contentType.indexOf(';');
    return (semi < 0 ? contentType : contentType.left(semi)).trimmed().toLower();
}

// The host and port of a Host header or an origin's authority
// ("127.0.0.1:8080", "[::1]:8080", "localhost"); port -1 when none is given.
bool splitAuthority(const QByteArray& text, QByteArray& host, int& port) {
    port = -1;
    QByteArray rest;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0) return false;
        host = text.left(close + 1);
        rest = text.mid(close + 1);
    } else {
        const qsizetype colon = text.indexOf(':');
        host = colon < 0 ? text : text.left(colon);
        rest = colon < 0 ? QByteArray() : text.mid(colon);
    }
    if (host.isEmpty() || host == "[]") return false;
    for (const char c : host) {
        const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_' || c == '[' || c == ']' || c == ':';
        if (!fine) return false;
    }
    if (rest.isEmpty()) return true;
    if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':') return false;
    bool ok = false;
    port = rest.mid(1).toInt(&ok);
    for (const char c : rest.mid(1)) ok = ok && c >= '0' && c <= '9';
    return ok && port > 0 && port <= 65535;
}

// An IP literal of a Host ("[::1]" unwrapped), or null.
QHostAddress literalOf(const QByteArray& host) {
    QByteArray bare = host;
    if (bare.startsWith('[') && bare.endsWith(']')) bare = bare.mid(1, bare.size() - 2);
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(bare))) return {};
    return address;
}

bool isLoopbackListener(const std::string& host) {
    if (host == "localhost") return true;
    QHostAddress address;
    return address.setAddress(QString::fromStdString(host)) && address.isLoopback();
}

// A request's head as the gate reads it.
struct Head {
    QByteArray method;
    QByteArray path;
    QByteArray query;
    // The pass key as the request gives it: header, bearer token or ?key=.
    QByteArray key;
    QByteArray host, origin, contentType, transferEncoding, contentLength;
    bool hasHost = false, hasOrigin = false, hasContentType = false, hasTransferEncoding = false,
         hasContentLength = false;
    bool upgrade = false;
    bool expectContinue = false;
    qsizetype length = 0;  // bytes up to and including the blank line
};

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads the head that ends at `end` (the blank line's CR); false with why
// filled for anything that is not a plain HTTP/1.x request in origin form.
bool readHead(const QByteArray& bytes, qsizetype end, Head& head, std::string& why) {
    head = Head{};
    head.length = end + 4;
    qsizetype at = 0;
    bool first = true;
    while (at < end) {
        qsizetype eol = bytes.indexOf("\r\n", at);
        if (eol < 0 || eol > end) eol = end;
        const QByteArray line = bytes.mid(at, eol - at);
        at = eol + 2;
        for (const char c : line) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
                why = "a control character in the request's head";
                return false;
            }
        }
        if (first) {
            first = false;
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || parts[0].isEmpty() || !(parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0")) {
                why = "not an HTTP/1.1 request line";
                return false;
            }
            for (const char c : parts[0]) {
                if (!(c >= 'A' && c <= 'Z')) {
                    why = "not an HTTP method";
                    return false;
                }
            }
            if (!parts[1].startsWith('/')) {
                why = "the address must start with /";
                return false;
            }
            head.method = parts[0];
            const qsizetype mark = parts[1].indexOf('?');
            head.path = mark < 0 ? parts[1] : parts[1].left(mark);
            if (mark >= 0) head.query = parts[1].mid(mark + 1);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            why = "a header line without a name";
            return false;
        }
        const QByteArray name = line.left(colon).toLower();
        for (const char c : name) {
            if (!isTokenChar(c)) {
                why = "a header name with spaces or signs in it";
                return false;
            }
        }
        const QByteArray value = line.mid(colon + 1).trimmed();
        // The headers the gate goes by may come once only.
        const auto once = [&](bool& seen, QByteArray& slot) {
            if (seen) {
                why = "the header " + name.toStdString() + " twice";
                return false;
            }
            seen = true;
            slot = value;
            return true;
        };
        if (name == "host" && !once(head.hasHost, head.host)) return false;
        if (name == "origin" && !once(head.hasOrigin, head.origin)) return false;
        if (name == "content-type" && !once(head.hasContentType, head.contentType)) return false;
        if (name == "transfer-encoding" && !once(head.hasTransferEncoding, head.transferEncoding)) return false;
        if (name == "content-length" && !once(head.hasContentLength, head.contentLength)) return false;
        if (name == "upgrade" && value.toLower() == "websocket") head.upgrade = true;
        if (name == "expect" && value.toLower() == "100-continue") head.expectContinue = true;
        if (name == "x-tolmara-key") head.key = value;
        if (name == "authorization" && head.key.isEmpty() && value.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0) {
            head.key = value.mid(7).trimmed();
        }
    }
    if (head.key.isEmpty() && !head.query.isEmpty()) {
        head.key = QUrlQuery(QString::fromLatin1(head.query)).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded).toUtf8();
    }
    return true;
}

// The length a Content-Length header gives, or -1 when it is no number.
qint64 contentLengthOf(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 18) return -1;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
    }
    return text.toLongLong();
}

enum class Body { Partial, Whole, TooLarge, Bad };

// Follows a chunked body from `at`: whole once its last chunk and trailer
// are in, too large as soon as its chunks add up to more than `limit`
// (before their data is waited for); `end` is where it ends.
Body chunkedBody(const QByteArray& bytes, qsizetype at, qint64 limit, qsizetype& end) {
    qint64 total = 0;
    for (;;) {
        const qsizetype eol = bytes.indexOf("\r\n", at);
        if (eol < 0) return bytes.size() - at > 100 ? Body::Bad : Body::Partial;
        QByteArray size = bytes.mid(at, eol - at);
        if (const qsizetype semi = size.indexOf(';'); semi >= 0) size = size.left(semi);
        size = size.trimmed();
        if (size.isEmpty() || size.size() > 8) return Body::Bad;
        bool ok = false;
        const qint64 n = size.toLongLong(&ok, 16);
        if (!ok || n < 0) return Body::Bad;
        at = eol + 2;
        if (n == 0) {
            // Trailer lines, then the blank line.
            for (;;) {
                const qsizetype line = bytes.indexOf("\r\n", at);
                if (line < 0) return bytes.size() - at > RemoteServer::kMaxHeadBytes ? Body::Bad : Body::Partial;
                if (line == at) {
                    end = at + 2;
                    return Body::Whole;
                }
                at = line + 2;
            }
        }
        total += n;
        if (total > limit) return Body::TooLarge;
        if (bytes.size() < at + n + 2) return Body::Partial;
        if (bytes.mid(at + n, 2) != "\r\n") return Body::Bad;
        at += n + 2;
    }
}

// Whether the text's brackets nest at most `limit` deep (brackets inside
// strings do not count). Looked at before a parser or an echo, which
// would go as deep as the text does, ever sees it.
bool nestsWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

const char* kTooDeep = "the command nests deeper than 32 levels";

QString peerKey(const QHostAddress& address, quint16 port) {
    return address.toString() + QLatin1Char('/') + QString::number(port);
}

}  // namespace

// ---- the door ----------------------------------------------------------

// The listening socket. Each connection it accepts meets its own gate and
// reaches Qt's server only once its request is whole and allowed.
namespace {

// A client's TCP connection whose WebSocket frames are looked at before
// the WebSocket layer reads them (it hides the mask bit). Qt hands the
// socket to its WebSocket server after disconnecting everything from it,
// and the WebSocket made then reads at each readyRead: so whenever a reader
// connects, the watch's own slot is put in front of the readers still to
// come, and a second one at the very end notes what they left unread.
//
// Frames that come before the WebSocket is handed over (in the upgrade's
// own packet, or while the handshake is answered) would be read by the
// WebSocket at once, with no one yet to take its messages: they are held
// back, looked at, and put back once the WebSocket is handed over.
class WatchedSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;

    // More than this before the hand-over is no client's first command.
    static constexpr qsizetype kMaxHeldBytes = 64 * 1024;

    enum class Fault {
        Unmasked,        // a frame came without its mask
        TooMuchEarly,    // over kMaxHeldBytes came before the hand-over
    };

    // The upgrade whose head is `head` was taken: every byte after the
    // head is held back from the WebSocket layer until watchFrames.
    void holdFrames(QByteArray head) {
        head_ = std::move(head);
        holding_ = true;
    }

    // From now on every byte that comes is looked at; the frames held back
    // are put back in front of them. onFault runs once, when a frame came
    // without its mask or too much came early; everything from then on is
    // thrown away unread.
    void watchFrames(std::function<void(Fault)> onFault) {
        onFault_ = std::move(onFault);
        holding_ = false;
        watching_ = true;
        unread_ = 0;
        if (early_ || frames_.verdict() == ClientFrames::Verdict::Unmasked) {
            held_.clear();
            fault(early_ ? Fault::TooMuchEarly : Fault::Unmasked);
            return;
        }
        if (!held_.isEmpty()) {
            // In front of whatever came since; they were looked at already.
            for (qsizetype i = held_.size(); i-- > 0;) ungetChar(held_[i]);
            unread_ = held_.size();
            held_.clear();
            // The WebSocket reads at the next readyRead.
            QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
        }
        look();
    }

protected:
    void connectNotify(const QMetaMethod& signal) override {
        if (arranging_ || signal != QMetaMethod::fromSignal(&QIODevice::readyRead)) return;
        arranging_ = true;
        connect(this, &QIODevice::readyRead, this, &WatchedSocket::look, Qt::UniqueConnection);
        disconnect(afterReaders_);
        afterReaders_ = connect(this, &QIODevice::readyRead, this, &WatchedSocket::noteUnread);
        arranging_ = false;
    }

private:
    void look() {
        if (holding_) {
            hold();
            return;
        }
        if (!watching_) return;
        if (thrownAway_) {
            skip(bytesAvailable());
            return;
        }
        if (frames_.verdict() != ClientFrames::Verdict::Masked) return;
        // The bytes beyond those the readers left last time are new.
        const qint64 unread = bytesAvailable();
        const qint64 fresh = unread - unread_;
        if (fresh < 0) {
            frames_.lose();   // taken unseen: the watch gives up, Qt's own checks stay
            return;
        }
        if (fresh > 0) {
            const QByteArray bytes = peek(unread);
            if (bytes.size() != unread) {
                frames_.lose();
                return;
            }
            frames_.feed(reinterpret_cast<const unsigned char*>(bytes.constData()) + (unread - fresh),
                         static_cast<std::size_t>(fresh));
        }
        unread_ = unread;
        if (frames_.verdict() == ClientFrames::Verdict::Unmasked) fault(Fault::Unmasked);
    }

    // Takes every byte after the upgrade's head out of the socket. The
    // head stays until Qt's WebSocket server has read it.
    void hold() {
        if (isTransactionStarted()) return;   // Qt's HTTP server is still reading the request
        const qint64 size = bytesAvailable();
        if (size <= 0) return;
        const QByteArray bytes = peek(size);
        if (bytes.size() != size) return;
        qsizetype keep = 0;
        if (!headGone_ && bytes.startsWith(head_)) keep = head_.size();
        else headGone_ = true;
        if (size == keep) return;
        if (read(size).size() != size) {
            frames_.lose();
            return;
        }
        for (qsizetype i = keep; i-- > 0;) ungetChar(bytes[i]);
        const auto* fresh = reinterpret_cast<const unsigned char*>(bytes.constData()) + keep;
        const auto count = static_cast<std::size_t>(size - keep);
        frames_.feed(fresh, count);
        if (early_ || frames_.verdict() == ClientFrames::Verdict::Unmasked) {
            held_.clear();
            return;
        }
        if (held_.size() + static_cast<qsizetype>(count) > kMaxHeldBytes) {
            early_ = true;
            held_.clear();
            return;
        }
        held_.append(reinterpret_cast<const char*>(fresh), static_cast<qsizetype>(count));
    }

    // What is in the socket now and all that comes later is thrown away.
    void fault(Fault what) {
        thrownAway_ = true;
        skip(bytesAvailable());
        unread_ = 0;
        if (onFault_) onFault_(what);
    }

    void noteUnread() {
        if (watching_) unread_ = bytesAvailable();
    }

    ClientFrames frames_;
    bool holding_ = false;
    bool headGone_ = false;
    bool early_ = false;
    bool watching_ = false;
    bool thrownAway_ = false;
    bool arranging_ = false;
    QByteArray head_;
    QByteArray held_;
    qint64 unread_ = 0;
    QMetaObject::Connection afterReaders_;
    std::function<void(Fault)> onFault_;
};

}  // namespace

class RemoteServer::Door : public QTcpServer {
public:
    explicit Door(RemoteServer& server) : QTcpServer(&server), server_(server) {
        // Linux gives each new descriptor the lowest free number, so an
        // accepted descriptor's number tells how many are in use.
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            const auto soft = static_cast<qint64>(limit.rlim_cur);
            reserveFrom_ = soft - std::clamp<qint64>(soft / 16, kMinReserve, kMaxReserve);
        }
        // Qt stops accepting when the process is out of descriptors (and
        // would never start again): a closed connection, or a second, starts it.
        connect(this, &QTcpServer::acceptError, this, [this] {
            server_.noteDrop(Drop::Descriptors);
            waitForDescriptor();
        });
        retry_.setSingleShot(true);
        connect(&retry_, &QTimer::timeout, this, &Door::descriptorFreed);
    }
    ~Door() override {
        // Connections still at their gates go first, while the door they
        // count themselves out of still stands.
        qDeleteAll(findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly));
    }
    void admit(QTcpSocket* socket) {
        addPendingConnection(socket);
        emit newConnection();
    }
    // A gate starts reading; with too many reading already, the one that
    // has waited longest from the address with most of them makes room.
    void arrived(Gate* gate);
    // Cuts off the connection that has waited longest for its request, of
    // the address with most of them; false when none is waiting.
    bool makeRoom(Drop why);
    void through(Gate* gate) {
        arriving_.removeOne(gate);
        if (!keyed() && !waiting_ && arriving_.size() < kMaxArriving) resumeAccepting();
    }
    bool keyed() const { return !server_.settings_.passKey.empty(); }
    // Connections from the address, until released or closed.
    int fromAddress(const QString& address) const { return perAddress_.value(address); }
    // The connection gave the right key: it no longer counts against its address.
    void release(QObject* socket) {
        const auto it = counted_.find(socket);
        if (it == counted_.end()) return;
        uncount(it.value());
        counted_.erase(it);
    }

protected:
    void incomingConnection(qintptr handle) override;

private:
    static constexpr qint64 kMinReserve = 16;
    static constexpr qint64 kMaxReserve = 256;
    void uncount(const QString& address) {
        if (--perAddress_[address] <= 0) perAddress_.remove(address);
    }
    // Whether the descriptors in use (the listener's connections, the new
    // one among them, and the rest of the process, counted again at most
    // once a second while close to the limit) reach into the reserve.
    // Linux hands out the lowest free number, so every one below `handle`
    // is in use.
    bool nearLimit(qintptr handle) {
        others_ = std::max<qint64>(others_, static_cast<qint64>(handle) + 1 - open_);
        if (open_ + others_ < reserveFrom_) return false;
        if (!counted_once_ || counting_.elapsed() >= 1000) {
            counting_.start();
            counted_once_ = true;
            const qint64 all = static_cast<qint64>(
                QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
            // The listing's own descriptor is gone again.
            if (all > 0) others_ = std::max<qint64>(0, all - 1 - open_);
        }
        return open_ + others_ >= reserveFrom_;
    }
    void waitForDescriptor() {
        pauseAccepting();
        waiting_ = true;
        if (!retry_.isActive()) retry_.start(1000);
    }
    void descriptorFreed() {
        if (!waiting_) return;
        waiting_ = false;
        retry_.stop();
        resumeAccepting();
    }

    RemoteServer& server_;
    QList<Gate*> arriving_;
    QHash<QString, int> perAddress_;
    QHash<QObject*, QString> counted_;
    qint64 reserveFrom_ = std::numeric_limits<qint64>::max();
    // Descriptors of the listener's connections, and of the rest of the process.
    qint64 open_ = 0;
    qint64 others_ = 0;
    QSet<QObject*> holding_;
    QElapsedTimer counting_;
    bool counted_once_ = false;
    bool waiting_ = false;
    QTimer retry_;
};

// Watches one connection: reads its request's head and body size as they
// come, without taking anything from the socket, refuses what the listener
// does not serve, and hands the rest to Qt's server. After that it sees to
// it that the connection carries only that request and goes when answered.
class RemoteServer::Gate : public QObject {
public:
    enum class Stage { Reading, Admitted, Answered, Refused };

    Gate(RemoteServer& server, Door& door, QTcpSocket* socket)
        : QObject(socket), server_(server), door_(door), socket_(socket), address_(socket->peerAddress().toString()) {
        door_.arrived(this);
        socket->setReadBufferSize(kReadBufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, &Gate::readyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            if (stage_ == Stage::Reading || stage_ == Stage::Refused) {
                leaveReading();
                socket_->deleteLater();
            }
        });
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            if (stage_ == Stage::Reading) {
                server_.noteDrop(Drop::Slow);
                refuse(408, "the request did not come whole in time");
            } else {
                socket_->abort();
            }
        });
        deadline_.start(kRequestWaitMs);
        server_.gates_.insert(socket, this);
        connect(this, &QObject::destroyed, &server_, [server = &server_, socket] { server->gates_.remove(socket); });
    }
    // Qt's server has run the request: the answer is the last thing the
    // connection carries.
    void answered() {
        if (stage_ != Stage::Admitted) return;
        stage_ = Stage::Answered;
        deadline_.start(kAnswerWaitMs);
        QMetaObject::invokeMethod(socket_, [socket = socket_] { socket->disconnectFromHost(); }, Qt::QueuedConnection);
    }
    const QString& address() const { return address_; }
    // Made room for a newer connection: cut off at once.
    void drop() {
        leaveReading();
        stage_ = Stage::Refused;
        deadline_.stop();
        socket_->abort();
        socket_->deleteLater();
    }
    // The pass key was checked from the head already.
    bool keyPassed() const { return keyPassed_; }
    // An upgrade's head, as it came.
    const QByteArray& upgradeHead() const { return upgradeHead_; }
    // The WebSocket server took the connection: nothing more to watch.
    void upgraded() {
        disconnect(socket_, nullptr, this, nullptr);
        deadline_.stop();
        deleteLater();
    }

private:
    void leaveReading() {
        if (counted_) door_.through(this);
        counted_ = false;
    }

    void readyRead() {
        switch (stage_) {
        case Stage::Reading:
            read();
            return;
        case Stage::Admitted:
            // Qt's server took the whole request at the first read; a
            // server that still waits for more reads it otherwise than the
            // gate did, and nothing more goes to it.
            if (++readsSinceAdmitted_ > 1) socket_->abort();
            return;
        case Stage::Answered:
        case Stage::Refused:
            drained_ += std::max<qint64>(0, socket_->skip(socket_->bytesAvailable()));
            if (drained_ > kLingerBytes) socket_->abort();
            return;
        }
    }

    void read() {
        const QByteArray bytes = socket_->peek(socket_->bytesAvailable());
        if (!headRead_) {
            const qsizetype end = bytes.indexOf("\r\n\r\n");
            if (end < 0 || end + 4 > kMaxHeadBytes) {
                if (end >= 0 || bytes.size() >= kMaxHeadBytes) refuse(431, "the request's head is over 16 kB");
                return;
            }
            std::string why;
            if (!readHead(bytes, end, head_, why)) {
                refuse(400, why);
                return;
            }
            headRead_ = true;
            if (head_.upgrade) upgradeHead_ = bytes.left(head_.length);
            if (!allowed()) return;
        }
        qsizetype end = head_.length;
        if (head_.hasTransferEncoding) {
            switch (chunkedBody(bytes, head_.length, kMaxBodyBytes, end)) {
            case Body::Partial:
                if (bytes.size() >= kReadBufferBytes) refuse(413, "a command may be at most 64 kB");
                else askForBody();
                return;
            case Body::TooLarge: refuse(413, "a command may be at most 64 kB"); return;
            case Body::Bad: refuse(400, "a chunked body that does not add up"); return;
            case Body::Whole: break;
            }
        } else if (head_.hasContentLength) {
            end = head_.length + contentLengthOf(head_.contentLength);
            if (bytes.size() < end) {
                askForBody();
                return;
            }
        }
        stage_ = Stage::Admitted;
        leaveReading();
        deadline_.start(kAnswerWaitMs);
        server_.admit(socket_);
        // Qt's server reads on a readyRead; the request is here already.
        QMetaObject::invokeMethod(socket_, &QTcpSocket::readyRead, Qt::QueuedConnection);
    }

    // The head's rules, once it is read; false when the request is refused.
    bool allowed() {
        if (!hostAccepted(ListenAddress{server_.settings_.address.host, server_.port()}, head_.host)) {
            refuse(421, "this desk does not answer to the host \"" + head_.host.left(80).toStdString() + "\"");
            return false;
        }
        const bool api = head_.path.startsWith("/api/");
        const bool reads = head_.method == "GET" || head_.method == "HEAD";
        if ((api || head_.upgrade || !reads) && !originAccepted(head_.origin, head_.host)) {
            refuse(403, "requests from another site's pages are not taken");
            return false;
        }
        if (head_.hasTransferEncoding && (head_.hasContentLength || head_.transferEncoding.toLower() != "chunked")) {
            refuse(400, "a body must come with a Content-Length or chunked");
            return false;
        }
        if (head_.hasContentLength && contentLengthOf(head_.contentLength) < 0) {
            refuse(400, "the Content-Length is not a number");
            return false;
        }
        // The API's key is checked from the head: a client without it is
        // answered before a byte of its body is waited for.
        if (api && !head_.upgrade && !server_.settings_.passKey.empty()) {
            const QString address = socket_->peerAddress().toString();
            const KeyCheck check = server_.checkKey(address, head_.key);
            if (check == KeyCheck::LockedOut) {
                const QByteArray wait = QByteArray::number(std::max<qint64>(1, (server_.lockoutLeftMs(address) + 999) / 1000));
                refuse(429, keyRefusal(true, false), "Retry-After: " + wait + "\r\n");
                return false;
            }
            if (check != KeyCheck::Ok) {
                refuse(401, keyRefusal(false, check == KeyCheck::Wrong), "WWW-Authenticate: Bearer\r\n");
                return false;
            }
            keyPassed_ = true;
        }
        if (head_.upgrade && head_.path == "/api/ws" && !server_.settings_.passKey.empty() && !allowedSocket()) return false;
        if (head_.hasContentLength) {
            const qint64 length = contentLengthOf(head_.contentLength);
            if (length > kMaxBodyBytes) {
                refuse(413, "a command may be at most 64 kB");
                return false;
            }
        }
        if (head_.method == "POST") {
            if (mediaTypeOf(head_.contentType) != "application/json") {
                refuse(415, "send commands as application/json");
                return false;
            }
        }
        return true;
    }

    // A WebSocket's key, given with the upgrade, is checked here; one
    // without needs one of the few places for sockets without a key.
    bool allowedSocket() {
        if (!head_.key.isEmpty()) {
            const KeyCheck check = server_.checkKey(address_, head_.key);
            if (check == KeyCheck::LockedOut) {
                const QByteArray wait = QByteArray::number(std::max<qint64>(1, (server_.lockoutLeftMs(address_) + 999) / 1000));
                refuse(429, keyRefusal(true, false), "Retry-After: " + wait + "\r\n");
                return false;
            }
            if (check != KeyCheck::Ok) {
                refuse(401, keyRefusal(false, true), "WWW-Authenticate: Bearer\r\n");
                return false;
            }
            keyPassed_ = true;
            server_.noteUpgrading(socket_, true);
            return true;
        }
        if (server_.keylessFrom(address_) >= kKeylessPerAddress) {
            server_.noteDrop(Drop::PerAddress);
            refuse(429, "too many sockets without a pass key from this address", "Retry-After: 10\r\n");
            return false;
        }
        if (server_.keylessFrom({}) >= kMaxKeyless && !server_.makeKeylessRoom()) {
            server_.noteDrop(Drop::Crowded);
            refuse(503, "too many sockets without a pass key", "Retry-After: 1\r\n");
            return false;
        }
        // Counted from here, before the next connection's head is read.
        server_.noteUpgrading(socket_, false);
        return true;
    }

    void askForBody() {
        if (!head_.expectContinue || continued_) return;
        continued_ = true;
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    }

    void refuse(int status, const std::string& why, const QByteArray& extraHeaders = {}) {
        stage_ = Stage::Refused;
        leaveReading();
        const QByteArray body = QByteArray::fromStdString(toText(errorReply(why)));
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) + "\r\n" +
                            extraHeaders + "Content-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        socket_->write(answer);
        socket_->flush();
        // The answer goes, then the sending half closes; what the client
        // still sends is read and thrown away for a while.
        const auto halfClose = [this] {
#ifdef Q_OS_UNIX
            if (socket_->bytesToWrite() == 0 && socket_->socketDescriptor() >= 0) {
                ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
            }
#endif
        };
        connect(socket_, &QTcpSocket::bytesWritten, this, halfClose);
        halfClose();
        drained_ = std::max<qint64>(0, socket_->skip(socket_->bytesAvailable()));
        deadline_.start(kLingerMs);
    }

    RemoteServer& server_;
    Door& door_;
    QTcpSocket* socket_;
    QString address_;
    Stage stage_ = Stage::Reading;
    bool counted_ = true;
    bool headRead_ = false;
    bool continued_ = false;
    bool keyPassed_ = false;
    Head head_;
    QByteArray upgradeHead_;
    int readsSinceAdmitted_ = 0;
    qint64 drained_ = 0;
    QTimer deadline_;
};

void RemoteServer::Door::incomingConnection(qintptr handle) {
    // The last descriptors stay for the desk's own files and devices: a
    // connection there takes the place of one still sending its request,
    // else it is closed and the door waits until a descriptor frees.
    ++open_;
    if (nearLimit(handle) && !makeRoom(Drop::Descriptors)) {
        ::close(static_cast<int>(handle));
        --open_;
        server_.noteDrop(Drop::Descriptors);
        waitForDescriptor();
        return;
    }
    auto* socket = new WatchedSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        ::close(static_cast<int>(handle));
        --open_;
        return;
    }
    const QString address = socket->peerAddress().toString();
    if (keyed() && perAddress_.value(address) >= kMaxPerAddress) {
        server_.noteDrop(Drop::PerAddress);
        socket->abort();
        delete socket;
        --open_;
        return;
    }
    ++perAddress_[address];
    counted_.insert(socket, address);
    holding_.insert(socket);
    // Its descriptor is free once it is closed (an abort closes at once).
    const auto closed = [this](QObject* gone) {
        if (holding_.remove(gone)) --open_;
        descriptorFreed();
    };
    connect(socket, &QAbstractSocket::stateChanged, this, [closed, socket](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState) closed(socket);
    });
    connect(socket, &QObject::destroyed, this, [this, closed](QObject* gone) {
        release(gone);
        closed(gone);
    });
    new Gate(server_, *this, socket);
}

bool RemoteServer::Door::makeRoom(Drop why) {
    QHash<QString, int> counts;
    for (Gate* g : std::as_const(arriving_)) ++counts[g->address()];
    Gate* oldest = nullptr;
    int most = 0;
    for (Gate* g : std::as_const(arriving_)) {
        const int n = counts.value(g->address());
        if (n > most) {
            most = n;
            oldest = g;
        }
    }
    if (!oldest) return false;
    server_.noteDrop(why);
    oldest->drop();
    return true;
}

void RemoteServer::Door::arrived(Gate* gate) {
    // Without a key the listener is this machine's own: a burst of its
    // clients waits in the system's queue instead.
    if (arriving_.size() >= kMaxArriving && keyed()) makeRoom(Drop::Crowded);
    arriving_.append(gate);
    if (!keyed() && arriving_.size() >= kMaxArriving) pauseAccepting();
}

void RemoteServer::admit(QTcpSocket* socket) { static_cast<Door*>(tcp_)->admit(socket); }

bool RemoteServer::hostAccepted(const ListenAddress& listener, const QByteArray& host) {
    // No Host at all: no browser sends that, so no web page is behind it.
    if (host.isEmpty()) return true;
    if (!isLoopbackListener(listener.host)) return true;
    QByteArray name;
    int port = -1;
    if (!splitAuthority(host, name, port)) return false;
    // A browser leaves out port 80 only.
    if (port < 0 ? listener.port != 80 : port != listener.port) return false;
    if (name.toLower() == "localhost") return true;
    const QHostAddress literal = literalOf(name);
    return !literal.isNull() && literal.isLoopback();
}

bool RemoteServer::originAccepted(const QByteArray& origin, const QByteArray& host) {
    if (origin.isEmpty()) return true;
    if (!origin.startsWith("http://") || host.isEmpty()) return false;
    QByteArray originHost, hostHost;
    int originPort = -1, hostPort = -1;
    if (!splitAuthority(origin.mid(7), originHost, originPort) || !splitAuthority(host, hostHost, hostPort)) return false;
    const auto effective = [](int port) { return port < 0 ? 80 : port; };
    return originHost.toLower() == hostHost.toLower() && effective(originPort) == effective(hostPort);
}

RemoteServer::RemoteServer(Desk& desk, Settings settings, QObject* parent)
    : QAbstractHttpServer(parent), desk_(desk), settings_(std::move(settings)), strikes_(std::random_device{}()) {
    clock_.start();
    pollTimer_.setInterval(kPushIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        for (size_t i = 0; i < clients_.size(); ++i) checkBacklog(*clients_[i]);
        publish(false);
    });
    flushTimer_.setSingleShot(true);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        for (auto& c : clients_) flush(*c);
    });
    keyWaitTimer_.setInterval(std::clamp(settings_.keyWaitMs / 4, 20, 1000));
    connect(&keyWaitTimer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.elapsed();
        for (size_t i = 0; i < clients_.size(); ++i) {
            Client& c = *clients_[i];
            if (!c.authorised && !c.closing && c.socket && now - c.connectedMs > settings_.keyWaitMs) {
                refuseKey(c, KeyCheck::Missing);
            }
        }
        updatePolling();
    });
    // A zero timer: each wake of the event loop takes a share of the queues.
    queueTimer_.setInterval(0);
    connect(&queueTimer_, &QTimer::timeout, this, &RemoteServer::takeQueued);
    commandPushTimer_.setSingleShot(true);
    commandPushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&commandPushTimer_, &QTimer::timeout, this, &RemoteServer::publishCommandChange);
    beatPushTimer_.setSingleShot(true);
    beatPushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&beatPushTimer_, &QTimer::timeout, this, [this] {
        // What the player clock owes up to now runs first, as before a repaint.
        HandlerGate::observe();
        publish(true);
    });
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &RemoteServer::acceptWebSockets);
    dropReportTimer_.setSingleShot(true);
    connect(&dropReportTimer_, &QTimer::timeout, this, &RemoteServer::reportDrops);
}

void RemoteServer::noteDrop(Drop why) {
    ++drops_[static_cast<size_t>(why)];
    if (!dropReportTimer_.isActive()) dropReportTimer_.start(kDropReportMs);
}

void RemoteServer::reportDrops() {
    long long total = 0;
    for (const long long n : drops_) total += n;
    if (total == 0) return;
    std::string parts;
    const auto part = [&](Drop why, const char* what) {
        const long long n = drops_[static_cast<size_t>(why)];
        if (n == 0) return;
        parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    part(Drop::PerAddress, "over the limit for one address");
    part(Drop::Descriptors, "while file descriptors were short");
    part(Drop::Crowded, "making room for newer ones");
    part(Drop::Slow, "too slow to send their request");
    std::fprintf(stderr, "tolmara: remote control: %lld connection%s dropped in the last minute (%s)\n", total,
                 total == 1 ? "" : "s", parts.c_str());
    std::fflush(stderr);
    drops_.fill(0);
}

RemoteServer::~RemoteServer() {
    for (const QPointer<Gate>& gate : std::as_const(gates_)) {
        if (gate) gate->disconnect(this);
    }
    gates_.clear();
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
    tcp_ = new Door(*this);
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
    return strikes_.waitLeftMs(address.toStdString(), clock_.elapsed());
}

RemoteServer::KeyCheck RemoteServer::checkKey(const QString& address, const QByteArray& given) {
    if (settings_.passKey.empty()) return KeyCheck::Ok;
    const std::string who = address.toStdString();
    const qint64 now = clock_.elapsed();
    if (strikes_.waitLeftMs(who, now) > 0) return KeyCheck::LockedOut;
    // No key is no guess: the phone page asks that way whether one is needed.
    if (given.isEmpty()) return KeyCheck::Missing;
    // Past the budget of checks for strangers, a key is not even looked at.
    if (!strikes_.mayCheck(who, now)) return KeyCheck::LockedOut;
    if (passKeyMatches(std::string_view(given.constData(), static_cast<size_t>(given.size())), settings_.passKey)) {
        strikes_.rightKey(who, now);
        return KeyCheck::Ok;
    }
    strikes_.wrongKey(who, now);
    return KeyCheck::Wrong;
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
    const QPointer<Gate> gate = gates_.value(socket);
    // An upgrade taken here (true, nothing written) goes on to the
    // WebSocket server, which hands the socket to acceptWebSockets().
    if (isWebSocketUpgrade(request)) {
        if (request.url().path() != QLatin1String("/api/ws")) return false;
        if (gate) {
            // What the client sends from here on waits for the WebSocket's hand-over.
            if (auto* watched = dynamic_cast<WatchedSocket*>(socket)) watched->holdFrames(gate->upgradeHead());
            gate->upgraded();
        }
        noteUpgrading(socket, gate && gate->keyPassed());
        return true;
    }
    // Whatever is answered, the connection ends with it.
    struct Answered {
        const QPointer<Gate>& gate;
        QTcpSocket* socket;
        ~Answered() {
            if (gate) gate->answered();
            else QMetaObject::invokeMethod(socket, [s = QPointer<QTcpSocket>(socket)] { if (s) s->disconnectFromHost(); }, Qt::QueuedConnection);
        }
    } answered{gate, socket};
    const QString path = request.url().path();
    const bool api = path.startsWith(QLatin1String("/api/"));
    if (!api) {
        serveFile(request, socket);
        return true;
    }
    auto responder = makeResponder(request, socket);
    auto reply = [&responder](const json& body, Status status) {
        responder.write(jsonBody(body), {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, kClose},
                        status);
    };

    if (path != QLatin1String("/api/state") && path != QLatin1String("/api/command") &&
        path != QLatin1String("/api/show")) {
        reply(errorReply("no such address: " + path.left(80).toStdString()), Status::NotFound);
        return true;
    }
    const QString address = request.remoteAddress().toString();
    const KeyCheck key = gate && gate->keyPassed() ? KeyCheck::Ok
                                                   : checkKey(address, settings_.passKey.empty() ? QByteArray() : keyOf(request));
    if (key == KeyCheck::LockedOut) {
        const QByteArray wait = QByteArray::number(std::max<qint64>(1, (lockoutLeftMs(address) + 999) / 1000));
        responder.write(jsonBody(errorReply(keyRefusal(true, false))),
                        {{"Content-Type", "application/json"}, {"Retry-After", wait}, kClose}, Status::TooManyRequests);
        return true;
    }
    if (key != KeyCheck::Ok) {
        responder.write(jsonBody(errorReply(keyRefusal(false, key == KeyCheck::Wrong))),
                        {{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}, kClose},
                        Status::Unauthorized);
        return true;
    }

    if (path == QLatin1String("/api/show")) {
        serveShow(request, socket);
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
    if (!nestsWithin(std::string_view(body.constData(), static_cast<size_t>(body.size())), kMaxJsonDepth)) {
        reply(errorReply(kTooDeep), Status::BadRequest);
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

// The show as Save Show would write it now (unsaved changes included): a
// backup desk loads it before it follows.
void RemoteServer::serveShow(const QHttpServerRequest& request, QTcpSocket* socket) {
    auto responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(jsonBody(errorReply("use GET for /api/show")), {{"Content-Type", "application/json"}, kClose},
                        Status::MethodNotAllowed);
        return;
    }
    std::string bytes;
    try {
        bytes = encodeShowV4(desk_.showFileData());
    } catch (const FileError& e) {
        responder.write(jsonBody(errorReply(std::string("the show cannot be written: ") + e.what())),
                        {{"Content-Type", "application/json"}, kClose}, Status::InternalServerError);
        return;
    }
    responder.write(QByteArray::fromStdString(bytes),
                    {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}, kClose}, Status::Ok);
}

void RemoteServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (isWebSocketUpgrade(request)) return;
    makeResponder(request, socket).write(jsonBody(errorReply("not found")), {{"Content-Type", "application/json"}, kClose},
                                         Status::NotFound);
}

void RemoteServer::serveFile(const QHttpServerRequest& request, QTcpSocket* socket) {
    auto responder = makeResponder(request, socket);
    // The page runs only its own files, talks only to this desk, and is
    // never shown inside another site's page.
    const auto write = [&responder](const QByteArray& body, const QByteArray& type, Status status) {
        responder.write(body,
                        {{"Content-Type", type},
                         {"Cache-Control", "no-cache"},
                         {"Content-Security-Policy", "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
                         {"X-Frame-Options", "DENY"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"},
                         kClose},
                        status);
    };
    if (request.method() != QHttpServerRequest::Method::Get && request.method() != QHttpServerRequest::Method::Head) {
        write("use GET\n", "text/plain", Status::MethodNotAllowed);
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
            write(file.readAll(), mimeTypeOf(path), Status::Ok);
            return;
        }
    }
    if (path == QLatin1String("/index.html")) {
        write(kPlaceholderPage, "text/html; charset=utf-8", Status::Ok);
        return;
    }
    write("not found\n", "text/plain", Status::NotFound);
}

// ---- WebSocket ---------------------------------------------------------

void RemoteServer::acceptWebSockets() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = nextPendingWebSocketConnection();
        if (!owned) continue;
        QWebSocket* socket = owned.release();
        socket->setParent(this);
        const Upgrading upgrade = upgrading_.take(peerKey(socket->peerAddress(), socket->peerPort()));
        const QPointer<QTcpSocket> tcp = upgrade.socket;
        const bool keyed = settings_.passKey.empty() || upgrade.keyed;
        // The gate refused foreign origins before the handshake already.
        const bool foreign = !originAccepted(socket->origin().toUtf8(), socket->request().rawHeader("Host"));
        const bool full = keyed && keyedCount() >= kMaxClients;
        if (socket->requestUrl().path() != QLatin1String("/api/ws") || full || foreign) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          foreign ? QStringLiteral("another site's page")
                                  : full ? QStringLiteral("too many clients") : QStringLiteral("use /api/ws"));
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        // The socket reads a whole frame before it hands it on; it reads
        // one frame's room at the most, so one wake brings few messages.
        socket->setReadBufferSize(kMaxMessageBytes + 16);
        if (tcp) tcp->setReadBufferSize(kMaxMessageBytes + 16);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->tcp = tcp;
        client->address = socket->peerAddress().toString();
        client->connectedMs = clock_.elapsed();
        Client* c = client.get();
        clients_.push_back(std::move(client));
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
            if (Client* c = clientOf(socket)) onMessage(c, text);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& data) {
            if (Client* c = clientOf(socket); c && c->authorised && !c->closing) {
                queueMessage(*c, json(json::value_t::discarded), static_cast<size_t>(data.size()), "send commands as text");
            }
        });
        connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64) {
            if (Client* c = clientOf(socket); c && c->needsWholeState && c->authorised) flush(*c);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { dropClient(socket); });
        // Pings are answered inside the socket, with no signal: what a client
        // sends is followed by what it leaves unread.
        if (tcp) {
            connect(tcp, &QTcpSocket::readyRead, this, [this, socket] {
                if (Client* c = clientOf(socket)) {
                    c->lastInputMs = clock_.elapsed();
                    checkBacklog(*c);
                }
            });
            // A client must mask its frames; frames sent before the
            // hand-over are looked at now and then read.
            if (auto* watched = dynamic_cast<WatchedSocket*>(tcp.data())) {
                watched->watchFrames([this, socket](WatchedSocket::Fault fault) {
                    Client* c = clientOf(socket);
                    if (!c) return;
                    // It has just sent: the close waits until it is quiet.
                    c->lastInputMs = clock_.elapsed();
                    if (fault == WatchedSocket::Fault::Unmasked) {
                        closeClient(*c, QStringLiteral("frames from a client must be masked"),
                                    QWebSocketProtocol::CloseCodeProtocolError);
                    } else {
                        closeClient(*c, QStringLiteral("too much sent before the handshake was answered"));
                    }
                });
            }
            if (c->closing) continue;
        }

        // A key given with the upgrade was checked at the gate; otherwise
        // it comes in the first message.
        if (keyed && !c->closing) authorise(*c);
    }
    updatePolling();
}

void RemoteServer::noteUpgrading(QTcpSocket* socket, bool keyed) {
    for (auto it = upgrading_.begin(); it != upgrading_.end();) {
        if (it.value().socket.isNull()) it = upgrading_.erase(it);
        else ++it;
    }
    upgrading_.insert(peerKey(socket->peerAddress(), socket->peerPort()),
                      Upgrading{socket, socket->peerAddress().toString(), keyed});
}

int RemoteServer::keylessFrom(const QString& address) const {
    int n = 0;
    for (const auto& c : clients_) {
        n += c->socket && !c->authorised && !c->closing && (address.isEmpty() || c->address == address);
    }
    for (const Upgrading& u : upgrading_) n += u.socket && !u.keyed && (address.isEmpty() || u.address == address);
    return n;
}

int RemoteServer::keyedCount() const {
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket && c->authorised && !c->closing; }));
}

bool RemoteServer::makeKeylessRoom() {
    QHash<QString, int> counts;
    for (const auto& c : clients_) {
        if (c->socket && !c->authorised && !c->closing) ++counts[c->address];
    }
    Client* oldest = nullptr;
    int most = 0;
    for (const auto& c : clients_) {
        if (!c->socket || c->authorised || c->closing) continue;
        const int n = counts.value(c->address);
        if (n > most || (n == most && oldest && c->connectedMs < oldest->connectedMs)) {
            most = n;
            oldest = c.get();
        }
    }
    if (!oldest) return false;
    noteDrop(Drop::Crowded);
    refuseKey(*oldest, KeyCheck::Missing);
    return true;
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
    if (Client* c = clientOf(socket)) {
        c->socket = nullptr;
        c->inbox.clear();
        c->inboxMessages = 0;
        c->inboxBytes = 0;
    }
    socket->deleteLater();
    QTimer::singleShot(0, this, &RemoteServer::sweepClients);
}

void RemoteServer::sweepClients() {
    if (takingQueued_) {
        QTimer::singleShot(0, this, &RemoteServer::sweepClients);
        return;
    }
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket == nullptr; }),
                   clients_.end());
    updatePolling();
}

void RemoteServer::authorise(Client& client) {
    client.authorised = true;
    if (tcp_ && client.tcp) static_cast<Door*>(tcp_)->release(client.tcp);
    client.needsWholeState = true;
    client.pending = nullptr;
    // Bring the state up to date, then this client gets it whole.
    publish(true);
    flush(client);
    updatePolling();
}

void RemoteServer::onMessage(Client* client, const QString& text) {
    if (client->closing) return;
    const std::string utf8 = text.toStdString();
    const bool shallow = nestsWithin(utf8, kMaxJsonDepth);
    json message = shallow ? json::parse(utf8, nullptr, false) : json(json::value_t::discarded);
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
        if (keyedCount() >= kMaxClients) {
            closeClient(*client, QStringLiteral("too many clients"));
            return;
        }
        authorise(*client);
        if (!client->socket) return;
        // A message that gives only the key carries no command.
        if (message.size() == 1 || (message.size() == 2 && message.contains("id"))) return;
    }
    if (message.is_object() && message.size() == 1 && message.contains("key")) return;
    queueMessage(*client, std::move(message), utf8.size(), shallow ? nullptr : kTooDeep);
}

void RemoteServer::queueMessage(Client& client, json message, size_t bytes, const char* refusal) {
    if (!client.socket || client.closing) return;
    if (client.inboxMessages >= static_cast<size_t>(kMaxQueuedMessages) || client.inboxBytes + bytes > kMaxQueuedBytes) {
        closeClient(client, QStringLiteral("too many messages at once"));
        return;
    }
    json id(json::value_t::discarded);
    if (message.is_object() && message.contains("id")) id = message["id"];
    const std::string fader = refusal || message.is_discarded() ? std::string() : remoteFaderOf(desk_, message);
    if (!queueTimer_.isActive()) queueTimer_.start();
    ++client.inboxMessages;
    if (!fader.empty()) {
        // Moves of different faders do not depend on each other: the run of
        // them at the queue's end may hold this fader's earlier move (not yet
        // run: the first entry may be half answered).
        for (auto it = client.inbox.rbegin(); it != client.inbox.rend() && !it->fader.empty() && !it->result; ++it) {
            if (it->fader != fader) continue;
            client.inboxBytes = client.inboxBytes - it->bytes + bytes;
            it->command = std::move(message);
            it->bytes = bytes;
            it->ids.push_back(std::move(id));
            return;
        }
    }
    Queued entry;
    entry.command = std::move(message);
    entry.fader = fader;
    entry.ids.push_back(std::move(id));
    entry.refusal = refusal;
    entry.bytes = bytes;
    client.inbox.push_back(std::move(entry));
    client.inboxBytes += bytes;
}

void RemoteServer::takeQueued() {
    if (takingQueued_) return;
    takingQueued_ = true;
    bool changed = false;
    bool more = false;
    // Indexes, not iterators: a command may add a client (a dialog's event
    // loop); none is erased while this runs.
    for (size_t i = 0; i < clients_.size(); ++i) {
        for (int budget = kMessagesPerWake; budget > 0;) {
            Client& c = *clients_[i];
            if (!c.socket || c.closing || c.inbox.empty()) break;
            budget -= runQueued(c, budget, changed);
        }
        const Client& c = *clients_[i];
        more = more || (c.socket && !c.closing && !c.inbox.empty());
    }
    takingQueued_ = false;
    if (!more) queueTimer_.stop();
    // One look for changes after the whole share, not one per command.
    if (changed) publishCommandChange();
}

void RemoteServer::publishCommandChange() {
    const qint64 now = clock_.elapsed();
    const qint64 wait = lastCommandPushMs_ + kCommandPushSpacingMs - now;
    if (wait > 0) {
        if (!commandPushTimer_.isActive()) commandPushTimer_.start(static_cast<int>(wait));
        return;
    }
    commandPushTimer_.stop();
    lastCommandPushMs_ = now;
    publish(true);
}

int RemoteServer::runQueued(Client& client, int budget, bool& changed) {
    // A send, or a command's dialog, may close the client, which empties
    // its queue: the entry is looked at again only while it is open.
    const auto open = [&client] { return client.socket && !client.closing; };
    if (!client.inbox.front().result) {
        Queued& entry = client.inbox.front();
        CommandResult result;
        if (entry.refusal) result = CommandResult{false, entry.refusal, false};
        else if (entry.command.is_discarded()) result = CommandResult{false, "the message is not valid JSON", false};
        else result = runRemoteCommand(desk_, entry.command);
        changed = changed || result.ok;
        if (!open()) return 1;
        client.inbox.front().result = std::move(result);
    }
    int answered = 0;
    while (answered < budget) {
        Queued& entry = client.inbox.front();
        if (entry.answered == entry.ids.size()) {
            client.inboxMessages -= entry.ids.size();
            client.inboxBytes -= entry.bytes;
            client.inbox.pop_front();
            break;
        }
        json reply{{"type", "reply"}, {"ok", entry.result->ok}};
        if (!entry.result->ok) reply["error"] = entry.result->error;
        if (const json& id = entry.ids[entry.answered]; !id.is_discarded()) reply["id"] = id;
        ++entry.answered;
        ++answered;
        sendText(client, toText(reply), false);
        if (!open()) break;
    }
    return std::max(answered, 1);
}

void RemoteServer::closeClient(Client& client, const QString& reason, QWebSocketProtocol::CloseCode code) {
    if (!client.socket || client.closing) return;
    client.closing = true;
    client.closeCode = code;
    client.closingMs = clock_.elapsed();
    client.closeReason = reason;
    client.inbox.clear();
    client.inboxBytes = 0;
    client.inboxMessages = 0;
    client.pending = nullptr;
    finishClose(client);
    updatePolling();
}

void RemoteServer::finishClose(Client& client) {
    if (!client.socket || client.closeSent) return;
    // Closing a socket with unread input resets the connection, and the
    // client loses what was sent before: wait until it is quiet.
    const qint64 now = clock_.elapsed();
    bool quiet = now - client.lastInputMs >= kQuietMs;
    if (client.tcp) {
        quiet = quiet && client.tcp->bytesAvailable() == 0;
#ifdef Q_OS_UNIX
        int unread = 0;
        if (client.tcp->socketDescriptor() >= 0 &&
            ::ioctl(static_cast<int>(client.tcp->socketDescriptor()), FIONREAD, &unread) == 0) {
            quiet = quiet && unread == 0;
        }
#endif
    }
    QWebSocket* socket = client.socket;
    if (!quiet && now - client.closingMs < kCloseWaitMs) {
        QTimer::singleShot(10, socket, [this, socket] {
            if (Client* c = clientOf(socket)) finishClose(*c);
        });
        return;
    }
    client.closeSent = true;
    socket->close(client.closeCode, client.closeReason);
    // A client that reads nothing never sees the close: it goes anyway.
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
}

void RemoteServer::checkBacklog(Client& client) {
    if (!client.socket) return;
    const qint64 unsent = client.socket->bytesToWrite();
    if (unsent <= kMaxUnsentBytes) return;
    if (!client.closing) closeClient(client, QStringLiteral("too much left unread"));
    // Still sending to it (pongs): it is not waited for.
    else if (unsent > kMaxUnsentBytes + kStalledBytes) client.socket->abort();
}

void RemoteServer::refuseKey(Client& client, KeyCheck check) {
    const bool locked = check == KeyCheck::LockedOut;
    sendText(client,
             toText(json{{"type", "error"}, {"status", locked ? 429 : 401},
                         {"error", keyRefusal(locked, check == KeyCheck::Wrong)}}),
             false);
    closeClient(client, QStringLiteral("pass key"));
}

// ---- pushes ------------------------------------------------------------

void RemoteServer::updatePolling() {
    const bool anyone = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket && c->authorised && !c->closing; });
    const bool waiting = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket && !c->authorised && !c->closing; });
    if (anyone && !pollTimer_.isActive()) pollTimer_.start();
    if (!anyone) {
        pollTimer_.stop();
        beatPushTimer_.stop();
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
    const bool anyone = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->socket && c->authorised && !c->closing; });
    if (!anyone) return;
    scheduleBeatPush();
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
        if (!c->socket || !c->authorised || c->closing || c->needsWholeState) continue;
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

void RemoteServer::scheduleBeatPush() {
    PlaybackDesk* pd = desk_.ended() ? nullptr : desk_.playdeskIfOpen();
    const double next = pd ? pd->nextBeatStepMs() : -1.0;
    if (next < 0.0) {
        beatPushTimer_.stop();
        return;
    }
    const double wait = next - static_cast<double>(desk_.scheduler().nowMs()) + kBeatPushLagMs;
    beatPushTimer_.start(static_cast<int>(std::clamp(std::ceil(wait), 0.0, 60000.0)));
}

void RemoteServer::scheduleFlush(qint64 atMs) {
    const qint64 wait = std::max<qint64>(0, atMs - clock_.elapsed());
    if (flushTimer_.isActive() && flushTimer_.remainingTime() <= wait) return;
    flushTimer_.start(static_cast<int>(wait));
}

void RemoteServer::flush(Client& c, bool urgent) {
    if (!c.socket || !c.authorised || c.closing) return;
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
    checkBacklog(client);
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
