// SPDX-License-Identifier: Apache-2.0
#include "program/OscServer.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <lo/lo_lowlevel.h>
#include <netdb.h>
#include <unistd.h>

#include "desk/Desk.h"
#include "platform/Controls.h"
#include "remote/RemoteApi.h"
#include "platform/SettingsFile.h"

namespace tolmara {

namespace {

// Takes OSC commands over UDP, runs them on the desk and sends the desk's state back to the
// clients. A packet goes from readPackets() past the sender list to takePacket(), which notes the
// client, unpacks messages and bundles and runs each through takeMessage(). A timer drives
// sendFeedback(), which compares the state with lastState_ and sends the changes, or the whole
// state to clients marked fresh. Errors and feedback draw on one byte budget per host, kept by
// spend(). startOsc() puts it together: the sender list must be set before listen() opens the
// socket.
constexpr size_t kMaxPacket = 65536;
// A controller asks for the whole state with it.
constexpr const char* kOscSubscribePath = "/tolmara/subscribe";
// The outermost bundle has depth 0, so bundles four deep are read and a fifth level is skipped.
constexpr int kMaxBundleDepth = 4;

// One liblo message read into the desk's own argument form.
OscMessage readMessage(const char* path, lo_message m) {
    OscMessage out{path, {}};
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    const int argc = lo_message_get_argc(m);
    // The type string is checked along with the count, so a message without one gives no
    // arguments.
    for (int i = 0; i < argc && types && types[i]; ++i) {
        const lo_arg* a = argv[i];
        switch (types[i]) {
        // Both integer widths become one kind of argument, and so do both float widths below.
        case LO_INT32: out.args.push_back(OscArg::integer(a->i)); break;
        case LO_INT64: out.args.push_back(OscArg::integer(a->h)); break;
        case LO_FLOAT: out.args.push_back(OscArg::real(a->f)); break;
        case LO_DOUBLE: out.args.push_back(OscArg::real(a->d)); break;
        case LO_STRING:
        case LO_SYMBOL: out.args.push_back(OscArg::text(&a->s)); break;
        // Other types keep their place and type letter without a value, so the arguments after
        // them do not shift.
        default: out.args.push_back(OscArg{types[i], 0, 0.0, {}}); break;
        }
    }
    return out;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Compares the raw bytes, port included, so two programs on one machine are two clients. This
// needs each address to start out zeroed, as readPackets() does, or leftover bytes would make
// equal addresses differ.
bool sameAddress(const sockaddr_storage& a, socklen_t la, const sockaddr_storage& b, socklen_t lb) {
    return la == lb && std::memcmp(&a, &b, la) == 0;
}

}  // namespace

bool OscServer::Host::operator==(const Host& o) const {
    // The whole array is compared, also for IPv4, which fills 4 bytes of it; the rest must be the
    // same in each Host.
    return family == o.family && std::memcmp(bytes, o.bytes, sizeof bytes) == 0;
}

// Reduces a socket address to the machine, without the port, for the sender list and the budgets.
// Another address family gives the Host as it is first built.
OscServer::Host OscServer::hostOf(const sockaddr_storage& from) {
    Host h;
    if (from.ss_family == AF_INET) {
        h.family = AF_INET;
        std::memcpy(h.bytes, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, 4);
    } else if (from.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr;
        // An IPv4 sender on a dual socket is the IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            h.family = AF_INET;
            // A mapped address carries the IPv4 one in its last 4 of 16 bytes. Without this step
            // an IPv4 entry in the sender list would not match the same machine on an IPv6 socket.
            std::memcpy(h.bytes, a.s6_addr + 12, 4);
        } else {
            h.family = AF_INET6;
            std::memcpy(h.bytes, a.s6_addr, 16);
        }
    }
    return h;
}

// Reads a comma-separated list of numeric addresses; host names are not looked up. The new list
// replaces allowed_ only when each item is good, so an error leaves the old one in force.
bool OscServer::setAllowedSenders(const std::string& list, std::string& error) {
    std::vector<Host> hosts;
    size_t at = 0;
    // The last item ends at list.size(), which puts at one past it and ends the loop.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(at, comma - at);
        item.erase(0, item.find_first_not_of(" \t"));
        // For an item of blanks the search gives npos, and npos + 1 is 0, so the item ends up
        // empty and is skipped.
        item.erase(item.find_last_not_of(" \t") + 1);
        at = comma + 1;
        if (item.empty()) continue;
        sockaddr_storage a{};
        if (::inet_pton(AF_INET, item.c_str(), &reinterpret_cast<sockaddr_in*>(&a)->sin_addr) == 1) {
            a.ss_family = AF_INET;
        } else if (::inet_pton(AF_INET6, item.c_str(), &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr) == 1) {
            a.ss_family = AF_INET6;
        } else {
            error = "\"" + item + "\" is not an IP address";
            return false;
        }
        hosts.push_back(hostOf(a));
    }
    allowed_ = std::move(hosts);
    return true;
}

bool OscServer::allowed(const sockaddr_storage& from) const {
    // No list means no limit on senders; startOsc() decides whether that is acceptable for the
    // host.
    if (allowed_.empty()) return true;
    const Host h = hostOf(from);
    return std::find(allowed_.begin(), allowed_.end(), h) != allowed_.end();
}

// A budget that refills with time: true takes the bytes out, false leaves them for a later try. It
// goes by host, so clients on different ports of one machine share it.
bool OscServer::spend(const sockaddr_storage& to, size_t bytes) {
    const Host h = hostOf(to);
    const qint64 now = nowMs();
    auto it = std::find_if(budgets_.begin(), budgets_.end(), [&h](const Budget& b) { return b.host == h; });
    if (it == budgets_.end()) {
        // One per client address at the most; the one that spent longest ago makes room.
        if (budgets_.size() >= kMaxClients) {
            budgets_.erase(std::min_element(budgets_.begin(), budgets_.end(),
                                            [](const Budget& a, const Budget& b) { return a.lastMs < b.lastMs; }));
        }
        budgets_.push_back(Budget{h, kBytesPerSecond, now});
        // push_back may move the vector's storage, so the iterator is taken anew.
        it = budgets_.end() - 1;
    }
    // 250 ms add a quarter of kBytesPerSecond, and the sum is capped at one second's worth, so a
    // long silence does not save up for a larger burst.
    it->bytes = std::min(kBytesPerSecond, it->bytes + static_cast<double>(now - it->lastMs) * kBytesPerSecond / 1000.0);
    it->lastMs = now;
    if (it->bytes < static_cast<double>(bytes)) return false;
    it->bytes -= static_cast<double>(bytes);
    return true;
}

OscServer::OscServer(Desk& desk, QObject* parent) : QObject(parent), desk_(desk) {
    // Started first because nowMs() reads it when no clock_ is set. The feedback timer itself
    // waits for the first client in noteClient().
    monotonic_.start();
    feedbackTimer_.setInterval(kFeedbackEveryMs);
    connect(&feedbackTimer_, &QTimer::timeout, this, &OscServer::sendFeedback);
}

OscServer::~OscServer() {
    // The notifier watches the descriptor, so it has to go before the descriptor is closed.
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

qint64 OscServer::nowMs() const { return clock_ ? clock_() : monotonic_.elapsed(); }

// Binds a UDP socket and has the event loop call readPackets(). Members are set only after a bind
// has worked, so a failed call can be repeated with another address.
bool OscServer::listen(const std::string& host, int port, std::string& error) {
    if (fd_ >= 0) {
        error = "OSC is already listening";
        return false;
    }
    if (port < 0 || port > 65535) {
        error = "OSC port " + std::to_string(port) + " is not 0..65535";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        error = "OSC: cannot listen on " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    int fd = -1;
    std::string why;
    // A host can resolve to several addresses; the first that binds is used. If none does, the
    // error gives the reason for the last one tried.
    for (addrinfo* it = found; it && fd < 0; it = it->ai_next) {
        fd = ::socket(it->ai_family, it->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        if (::bind(fd, it->ai_addr, it->ai_addrlen) != 0) {
            // Kept before close(), which may change errno.
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = "OSC: cannot listen on " + host + ":" + service + ": " + why;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    // Asked of the socket because port 0 lets the system choose; port_ then holds the port it
    // really got.
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    fd_ = fd;
    notifier_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &OscServer::readPackets);
    return true;
}

// A bounded batch: the notifier fires again at once if more is waiting,
// after the event loop has run whatever timers are due.
void OscServer::readPackets() {
    std::vector<unsigned char> buffer(kMaxPacket);
    for (int n = 0; n < kPacketsPerWake; ++n) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: nothing more waiting; anything else: try next wake
        }
        ++packetsRead_;
        // Checked before the packet is parsed or its sender noted, so a refused sender gets no
        // client entry and no answer.
        if (!allowed(from)) {
            ++packetsRefused_;
            continue;
        }
        takePacket(buffer.data(), static_cast<size_t>(got), from, length);
    }
}

void OscServer::takePacket(const unsigned char* data, size_t size, const sockaddr_storage& from,
                           socklen_t length) {
    // Comes first because answerError() and the subscribe message work only for a client already
    // on the list.
    noteClient(from, length);
    std::vector<OscMessage> messages;
    takeMessages(data, size, messages, 0);
    if (messages.empty()) {
        answerError(from, length, "not an OSC message");
        return;
    }
    // The whole packet is unpacked before the first command runs. If a bundle breaks off part way,
    // the messages read up to there still run.
    for (const OscMessage& m : messages) takeMessage(m, from, length);
}

// A message, or a bundle of them (run at once, whatever its time tag says).
void OscServer::takeMessages(const unsigned char* data, size_t size, std::vector<OscMessage>& out, int depth) {
    static constexpr unsigned char kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    // 16 bytes are the marker and the time tag. An empty bundle therefore passes this test and
    // yields no messages.
    if (size >= 16 && std::memcmp(data, kBundle, 8) == 0) {
        if (depth >= kMaxBundleDepth) return;
        size_t at = 16;  // header and time tag
        while (at + 4 <= size) {
            const size_t element = bigEndian32(data + at);
            at += 4;
            // The length comes from the packet and must fit in what is left. In 36 bytes, the
            // first element starts at 20 and may have up to 16; with 20 the reading stops. The
            // loop's test keeps at within size, so the subtraction cannot wrap.
            if (element > size - at) return;
            takeMessages(data + at, element, out, depth + 1);
            at += element;
        }
        return;
    }
    // An OSC message starts with '/' and is padded to a multiple of 4 bytes.
    if (size < 4 || size % 4 != 0 || data[0] != '/') return;
    // liblo wants a writable block; it reads only.
    std::vector<unsigned char> copy(data, data + size);
    int result = 0;
    lo_message m = lo_message_deserialise(copy.data(), copy.size(), &result);
    if (!m) return;
    const char* path = lo_get_path(copy.data(), static_cast<ssize_t>(copy.size()));
    if (path) out.push_back(readMessage(path, m));
    lo_message_free(m);
}

// The client is looked up by its address again after the command: a
// handler may run the event loop, and the client list may change meanwhile.
void OscServer::takeMessage(const OscMessage& message, const sockaddr_storage& from, socklen_t length) {
    // Errors are never answered with errors.
    if (message.path == kOscErrorPath) return;
    // A controller that wants the whole state again (or feedback before it
    // has sent anything else) asks for it.
    if (message.path == kOscSubscribePath) {
        // Only marks the client; the whole state goes out with sendFeedback() at the next timer
        // tick.
        if (Client* c = findClient(from, length)) c->fresh = true;
        return;
    }
    const OscRequest request = oscRequest(message);
    if (request.kind == OscRequest::Ignore) return;
    if (request.kind == OscRequest::Error) {
        answerError(from, length, request.error);
        return;
    }
    ++commandsRun_;
    const CommandResult result = runRemoteCommand(desk_, request.command);
    if (!result.ok) answerError(from, length, message.path + ": " + result.error);
}

// The pointer goes into clients_ and is good only until a client is added or removed.
OscServer::Client* OscServer::findClient(const sockaddr_storage& from, socklen_t length) {
    for (Client& c : clients_) {
        if (sameAddress(c.address, c.length, from, length)) return &c;
    }
    return nullptr;
}

void OscServer::noteClient(const sockaddr_storage& from, socklen_t length) {
    const qint64 now = nowMs();
    if (Client* known = findClient(from, length)) {
        known->lastHeardMs = now;
        return;
    }
    if (clients_.size() >= kMaxClients) {
        // The one heard from longest ago makes room.
        auto oldest = clients_.begin();
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (it->lastHeardMs < oldest->lastHeardMs) oldest = it;
        }
        clients_.erase(oldest);
    }
    Client c;
    c.address = from;
    c.length = length;
    c.lastHeardMs = now;
    c.errorWindowMs = now;
    clients_.push_back(c);
    // sendFeedback() stops the timer when the last client has gone quiet, so a new one has to
    // start it again.
    if (!feedbackTimer_.isActive()) feedbackTimer_.start();
}

void OscServer::answerError(const sockaddr_storage& from, socklen_t length, const std::string& text) {
    Client* client = findClient(from, length);
    if (!client) return;
    const qint64 now = nowMs();
    // With a window begun at 5000 ms, an error at 5999 still counts in it and one at 6000 begins a
    // new window.
    if (now - client->errorWindowMs >= 1000) {
        client->errorWindowMs = now;
        client->errorsInWindow = 0;
    }
    // Errors past the limit are counted but not answered. What is sent also draws on the byte
    // budget and is lost if that is spent.
    if (++client->errorsInWindow > kErrorsPerSecond) return;
    send(*client, encode(OscMessage{kOscErrorPath, {OscArg::text(text)}}));
}

void OscServer::sendFeedback() {
    const qint64 now = nowMs();
    // UDP has no goodbye, so a client is let go when it has sent nothing for longer than
    // kClientQuietMs.
    std::erase_if(clients_, [now](const Client& c) { return now - c.lastHeardMs > kClientQuietMs; });
    if (clients_.empty()) {
        feedbackTimer_.stop();
        // Without clients the old state would go stale; null means that there is nothing to
        // compare with.
        lastState_ = nullptr;
        return;
    }
    const bool anyFresh = std::any_of(clients_.begin(), clients_.end(), [](const Client& c) { return c.fresh; });
    // The state is read only when a client wants all of it, when the watch says it is due, or when
    // there is no earlier one to compare with.
    if (!anyFresh && !stateWatch_.due(now) && !lastState_.is_null()) return;
    stateWatch_.taken(now);
    nlohmann::json state = remoteState(desk_);
    // Each message is encoded once, whatever the number of clients.
    const auto encodeAll = [](const std::vector<OscMessage>& messages) {
        std::vector<std::string> packets;
        packets.reserve(messages.size());
        for (const OscMessage& m : messages) packets.push_back(encode(m));
        return packets;
    };
    std::vector<std::string> changed;
    if (!lastState_.is_null()) changed = encodeAll(oscFeedback(lastState_, state));
    std::vector<std::string> whole;
    // Compared with null, the same function gives the messages for the whole state.
    if (anyFresh) whole = encodeAll(oscFeedback(nullptr, state));
    size_t wholeBytes = 0;
    for (const std::string& packet : whole) wholeBytes += packet.size();
    for (Client& c : clients_) {
        if (c.fresh) {
            // The whole state goes at once or waits until the budget has room for it.
            if (!spend(c.address, wholeBytes)) continue;
            // spend() has already taken the sum of these packets, so sending them through send()
            // would charge them twice.
            for (const std::string& packet : whole) sendUnbudgeted(c, packet);
            c.fresh = false;
            // The whole state includes the changes, so a fresh client does not get those as well.
            continue;
        }
        for (const std::string& packet : changed) {
            // A change that does not fit: the whole state follows once it does.
            if (!send(c, packet)) {
                // Needed because lastState_ moves on below for all clients: the part this one
                // missed would not show up as a change next time.
                c.fresh = true;
                break;
            }
        }
    }
    lastState_ = std::move(state);
}

// Gives the message as packet bytes, or an empty string if liblo fails. Integers are cut to 32
// bits and floats to single precision; arguments of a type other than i, f and s are left out.
std::string OscServer::encode(const OscMessage& message) {
    std::string packet;
    lo_message m = lo_message_new();
    if (!m) return packet;
    for (const OscArg& a : message.args) {
        switch (a.type) {
        case 'i': lo_message_add_int32(m, static_cast<std::int32_t>(a.i)); break;
        case 'f': lo_message_add_float(m, static_cast<float>(a.f)); break;
        case 's': lo_message_add_string(m, a.s.c_str()); break;
        default: break;
        }
    }
    size_t length = 0;
    // With no buffer given, liblo allocates one, which must be released with free().
    void* data = lo_message_serialise(m, message.path.c_str(), nullptr, &length);
    if (data) {
        packet.assign(static_cast<const char*>(data), length);
        std::free(data);
    }
    lo_message_free(m);
    return packet;
}

bool OscServer::send(const Client& client, const std::string& packet) {
    // An empty packet counts as sent, so that a message which could not be encoded does not make
    // sendFeedback() mark the client fresh. False means the budget was short.
    if (packet.empty()) return true;
    if (!spend(client.address, packet.size())) return false;
    sendUnbudgeted(client, packet);
    return true;
}

void OscServer::sendUnbudgeted(const Client& client, const std::string& packet) {
    if (packet.empty()) return;
    // A full socket buffer drops the message; the next change sends again.
    (void)::sendto(fd_, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&client.address),
                   client.length);
}

// Builds a listening server, or gives null when no address is set or a check fails; each failed
// check here prints its reason to stderr.
std::unique_ptr<OscServer> startOsc(Desk& desk, const std::optional<ListenAddress>& fromCommandLine,
                                    const std::string& settingsPath,
                                    const std::optional<std::string>& allowFromCommandLine) {
    const std::optional<ListenAddress> address = listenAddressFor(fromCommandLine, settingsPath, "osc", "OSC");
    if (!address) return nullptr;
    std::string allow;
    // A list on the command line replaces the one in the settings file; the two are not joined.
    if (allowFromCommandLine) allow = *allowFromCommandLine;
    else if (const auto setting = readSettingValue(settingsPath, "osc_allow")) allow = *setting;
    std::string error;
    auto server = std::make_unique<OscServer>(desk);
    if (!server->setAllowedSenders(allow, error)) {
        std::fprintf(stderr, "tolmara: OSC senders (--osc-allow or osc_allow=): %s; no OSC\n", error.c_str());
        return nullptr;
    }
    // A list of commas and blanks counts as no list, just as setAllowedSenders() skips empty
    // items.
    const bool anySender = allow.find_first_not_of(" ,\t") == std::string::npos;
    if (anySender && !isLocalOnlyHost(address->host)) {
        std::fprintf(stderr,
                     "tolmara: OSC on %s would take commands from anyone who can reach it, and it has no pass key; "
                     "name the senders with --osc-allow ADDR[,ADDR...] (or osc_allow= in the settings file). No OSC.\n",
                     address->text().c_str());
        std::fflush(stderr);
        return nullptr;
    }
    if (!server->listen(address->host, address->port, error)) {
        std::fprintf(stderr, "tolmara: %s\n", error.c_str());
        return nullptr;
    }
    ListenAddress bound = *address;
    // With port 0 asked for, the printed line shows the port the system chose.
    bound.port = server->port();
    std::fprintf(stderr, "tolmara: OSC on udp://%s%s%s\n", bound.text().c_str(), anySender ? "" : " from ",
                 anySender ? "" : allow.c_str());
    std::fflush(stderr);
    return server;
}

}  // namespace tolmara
