// SPDX-License-Identifier: Apache-2.0
#include "program/MidiTransport.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <QMetaObject>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <set>

namespace tolmara {

namespace {

// Connects the desk to MIDI ports and carries messages from RtMidi's threads to the event thread.
// The constructor checks for the MIDI system, routes the libraries' messages to itself, opens the
// two own ports and starts the timer whose rescan() opens and lets go device ports. Incoming bytes
// go from onRtMidiInput() to take(), which splits them and queues them in waiting_ under mutex_;
// drain() later hands them on in batches through onInput. Library messages travel the same road
// through sayLater() and lines_, and wakePending_ keeps both from queueing more than one drain()
// at a time. Sending has no queue: send() calls RtMidi directly.
std::int64_t steadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Off would come out as JACK here, but the constructor returns before a port is opened with it.
RtMidi::Api rtApi(MidiApiChoice api) { return api == MidiApiChoice::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK; }

const char* apiName(MidiApiChoice api) { return api == MidiApiChoice::Alsa ? "ALSA" : "JACK"; }

// The libraries' message handlers are the process's own, not an object's:
// they say through the transport that is open, if any.
std::mutex gLibrarySinkMutex;
std::function<void(std::string)> gLibrarySink;

// The lock is held while the sink runs, so the destructor cannot clear the sink in the middle of a
// call and leave it using a dead transport. The sink must not cause another library message on the
// same thread, as this mutex is not recursive; sayLater() only queues the line.
void sayFromLibrary(std::string line) {
    std::lock_guard<std::mutex> lock(gLibrarySinkMutex);
    if (gLibrarySink) gLibrarySink(std::move(line));
}

// Makes a library's text fit one line: "JACK: a\nb\n" becomes "JACK: a b". Line breaks at the ends
// are cut, those inside become spaces.
std::string trimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == '\n' || text[start] == ' ')) ++start;
    text.erase(0, start);
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

void alsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    (void)file;
    (void)line;
    // vsnprintf cuts a longer message at 511 characters and still ends it with a zero.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string said = std::string("ALSA: ") + (function ? function : "") + ": " + text;
    // With err at 0 there is no error code to explain, so the text stands alone.
    if (err != 0) said += std::string(" (") + snd_strerror(err) + ")";
    sayFromLibrary(trimmedLine(said));
}

void alsaSilent(const char*, int, const char*, int, const char*, ...) {}

void jackMessage(const char* text) { sayFromLibrary(trimmedLine(std::string("JACK: ") + (text ? text : ""))); }
void jackSilent(const char*) {}

void rtMidiMessage(RtMidiError::Type type, const std::string& text, void*) {
    // RtMidi's debugging notes are not the operator's business.
    if (type == RtMidiError::DEBUG_WARNING) return;
    sayFromLibrary(trimmedLine("RtMidi: " + text));
}

// A controller's move that a later move of the same control replaces: CC
// and pitch bend. The key names port, status (kind and channel) and
// controller.
bool collapsible(const MidiBytes& m) {
    // The high half of the first byte is the kind and the low half the channel, so 0xB3 and 0xE3
    // both pass. The length test also guards m[1] in moveKey().
    return m.size() == 3 && ((m[0] & 0xF0) == 0xB0 || (m[0] & 0xF0) == 0xE0);
}
std::uint64_t moveKey(int portId, const MidiBytes& m) {
    // Pitch bend has no controller number: its second byte is part of the value and would give
    // nearly each move a key of its own. Controller 7 on status 0xB0 at port 2 gives 0x2B007.
    const std::uint64_t controller = (m[0] & 0xF0) == 0xB0 ? m[1] : 0;
    return static_cast<std::uint64_t>(portId) << 16 | static_cast<std::uint64_t>(m[0]) << 8 | controller;
}

// ALSA names a port "client:port 20:0"; the numbers change when a device
// is plugged in again, so a device is known by the name without them.
std::string deviceName(MidiApiChoice api, std::string name) {
    if (api != MidiApiChoice::Alsa) return name;
    // For "Pad:Pad MIDI 1 20:0" the last space sets off the tail "20:0", which is cut, leaving
    // "Pad:Pad MIDI 1".
    const auto space = name.rfind(' ');
    if (space == std::string::npos) return name;
    const std::string tail = name.substr(space + 1);
    const auto colon = tail.find(':');
    // The tail must have something on both sides of its first colon, and digits everywhere else;
    // otherwise it is part of the name and the name stays whole.
    if (colon == std::string::npos || colon == 0 || colon + 1 == tail.size()) return name;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (i != colon && (tail[i] < '0' || tail[i] > '9')) return name;
    }
    name.erase(space);
    return name;
}

}  // namespace

// One port that is read. Its address is given to RtMidi as the callback's user data, so it lives
// on the heap behind a unique_ptr and must not move while rt is open.
struct MidiTransport::InPort {
    MidiTransport* owner = nullptr;
    int id = 0;
    std::string name;
    bool own = false;
    std::unique_ptr<RtMidiIn> rt;
    // RtMidi's thread only.
    MidiStream stream;
    std::int64_t lastProblemUs = 0;
    int problemsUnsaid = 0;
};

struct MidiTransport::OutPort {
    std::string name;
    std::unique_ptr<RtMidiOut> rt;
};

// Opens a throwaway client on the chosen system and closes it again; success gives an empty
// string, as does Off. It changes process-wide message handlers, so the constructor sets its own
// after this call.
std::string MidiTransport::missingSystem(MidiApiChoice api) {
    if (api == MidiApiChoice::Alsa) {
        // libasound would say why itself; the one line below says it all.
        snd_lib_error_set_handler(&alsaSilent);
        snd_seq_t* seq = nullptr;
        const int r = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
        // A null handler puts libasound's default one back.
        snd_lib_error_set_handler(nullptr);
        if (r < 0) {
            return std::string("MIDI: this machine has no ALSA sequencer (") + snd_strerror(r) +
                   "); the desk runs without MIDI";
        }
        snd_seq_close(seq);
        return {};
    }
    if (api == MidiApiChoice::Jack) {
        jack_set_error_function(&jackSilent);
        jack_set_info_function(&jackSilent);
        jack_status_t status{};
        // JackNoStartServer keeps the check from starting a server just by asking for one.
        jack_client_t* probe = jack_client_open("tolmara-probe", JackNoStartServer, &status);
        if (!probe) {
            return "MIDI: no JACK server is running; the desk runs without MIDI (start JACK first, or choose --midi "
                   "alsa)";
        }
        jack_client_close(probe);
    }
    return {};
}

MidiTransport::MidiTransport(Options options) : options_(std::move(options)) {
    // From here on options_.say can be called without a test; calling an empty std::function
    // throws.
    if (!options_.say) options_.say = [](const std::string& line) { std::fprintf(stderr, "tolmara: %s\n", line.c_str()); };
    if (options_.api == MidiApiChoice::Off) return;
    // Returning here leaves ownIn_ null, so active() is false and no timer runs.
    if (const std::string missing = missingSystem(options_.api); !missing.empty()) {
        options_.say(missing);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gLibrarySinkMutex);
        // The sink goes through sayLater() because the libraries may speak on a thread of their
        // own, while options_.say belongs to the event thread.
        gLibrarySink = [this](std::string line) { sayLater(std::move(line)); };
    }
    snd_lib_error_set_handler(&alsaMessage);
    jack_set_error_function(&jackMessage);
    jack_set_info_function(&jackMessage);
    openOwnPorts();
    if (!active()) return;
    if (options_.api == MidiApiChoice::Jack) {
        jack_status_t status{};
        // This may fail and leave watcher_ null; connections are then not counted, and ports()
        // shows the own ports as connected.
        watcher_ = jack_client_open("tolmara-watch", JackNoStartServer, &status);
    }
    rescanTimer_.setInterval(options_.rescanMs);
    QObject::connect(&rescanTimer_, &QTimer::timeout, &context_, [this] { rescan(); });
    rescanTimer_.start();
    // The first scan runs now rather than one interval later. onInput and onOutputConnected are
    // members the owner can set only after construction, so outputs found here are not announced;
    // outputs() lists them.
    rescan();
}

MidiTransport::~MidiTransport() {
    rescanTimer_.stop();
    // Closing a port stops its RtMidi thread before its data goes.
    devicesIn_.clear();
    devicesOut_.clear();
    ownIn_.reset();
    ownOut_.reset();
    if (watcher_) jack_client_close(watcher_);
    if (options_.api != MidiApiChoice::Off) {
        // The sink is cleared last, since closing ports and the watcher may still make the
        // libraries speak. The handlers stay set in the process and drop what they get while there
        // is no sink.
        std::lock_guard<std::mutex> lock(gLibrarySinkMutex);
        gLibrarySink = nullptr;
    }
}

namespace {

// An RtMidiIn lists the ports that can be read and an RtMidiOut those that can be sent to, so the
// kind of lister picks the direction.
std::vector<std::string> portNamesOf(RtMidi& lister) {
    std::vector<std::string> names;
    const unsigned n = lister.getPortCount();
    for (unsigned i = 0; i < n; ++i) names.push_back(lister.getPortName(i));
    return names;
}

// Gives the first name that is in the later list but not the earlier one and starts with the
// client name. The prefix keeps out a device plugged in between the two readings; empty means
// nothing matched.
std::string newOwnPort(const std::vector<std::string>& before, const std::vector<std::string>& after,
                       const std::string& clientName) {
    const std::set<std::string> old(before.begin(), before.end());
    for (const std::string& name : after) {
        if (!old.count(name) && name.rfind(clientName, 0) == 0) return name;
    }
    return {};
}

}  // namespace

void MidiTransport::openOwnPorts() {
    auto in = std::make_unique<InPort>();
    auto out = std::make_unique<OutPort>();
    try {
        in->owner = this;
        // Ids only count up and are not used again, so a message still waiting from a closed port
        // cannot be taken for another port's.
        in->id = nextPortId_++;
        in->own = true;
        in->rt = std::make_unique<RtMidiIn>(rtApi(options_.api), options_.clientName, 100);
        in->rt->setErrorCallback(&rtMidiMessage, nullptr);
        // SysEx and timing are wanted (MTC, the beat clock); active sensing not.
        in->rt->ignoreTypes(false, false, true);
        // Set before the port opens, so that the first message already goes to the callback and
        // not into RtMidi's own queue.
        in->rt->setCallback(&MidiTransport::onRtMidiInput, in.get());
        out->rt = std::make_unique<RtMidiOut>(rtApi(options_.api), options_.clientName);
        out->rt->setErrorCallback(&rtMidiMessage, nullptr);
        // What the port lists gain is the name the system gave each port.
        const auto sourcesBefore = portNamesOf(*in->rt);
        // The directions cross: the desk's input is a port others send to, so it shows up in the
        // output lister's names, and the desk's output in the input lister's.
        const auto sinksBefore = portNamesOf(*out->rt);
        in->rt->openVirtualPort("in");
        out->rt->openVirtualPort("out");
        ownInName_ = newOwnPort(sinksBefore, portNamesOf(*out->rt), options_.clientName);
        ownOutName_ = newOwnPort(sourcesBefore, portNamesOf(*in->rt), options_.clientName);
    } catch (const RtMidiError& e) {
        // ownIn_ and ownOut_ are filled only at the end, so a failure here leaves active() false
        // and the two local ports close by themselves.
        options_.say(std::string("MIDI: the desk's ports could not be opened on ") + apiName(options_.api) + ": " +
                     e.getMessage() + "; the desk runs without MIDI");
        return;
    }
    // If the lists did not show the new port, a name in the usual form stands in for it.
    if (ownInName_.empty()) ownInName_ = options_.clientName + ":in";
    if (ownOutName_.empty()) ownOutName_ = options_.clientName + ":out";
    in->name = ownInName_;
    out->name = ownOutName_;
    portNames_[in->id] = in->name;
    ownIn_ = std::move(in);
    ownOut_ = std::move(out);
    options_.say(std::string("MIDI on ") + apiName(options_.api) + ": the desk reads " + ownInName_ + " and sends on " +
                 ownOutName_);
}

// Keeps rescan() from connecting the desk to itself. With the client name "tolmara", "tolmara:in"
// and "tolmara-01:out" are own, while "tolmara2:in" is not, since the character after the prefix
// must be ':' or '-'.
bool MidiTransport::isOwn(const std::string& name) const {
    const std::string& client = options_.clientName;
    return name.size() > client.size() && name.compare(0, client.size(), client) == 0 &&
           (name[client.size()] == ':' || name[client.size()] == '-');
}

// Gives null when the port could not be opened; rescan() then stores nothing and tries again at
// its next run. The index is a place in the list rescan() has just read, before the desk's own
// ports are skipped.
std::unique_ptr<MidiTransport::InPort> MidiTransport::openInput(unsigned index, const std::string& name, bool own) {
    auto port = std::make_unique<InPort>();
    port->owner = this;
    port->id = nextPortId_++;
    port->name = name;
    port->own = own;
    try {
        port->rt = std::make_unique<RtMidiIn>(rtApi(options_.api), options_.clientName, 100);
        port->rt->setErrorCallback(&rtMidiMessage, nullptr);
        port->rt->ignoreTypes(false, false, true);
        port->rt->setCallback(&MidiTransport::onRtMidiInput, port.get());
        port->rt->openPort(index, "in");
    } catch (const RtMidiError& e) {
        options_.say("MIDI: " + name + " could not be read: " + e.getMessage());
        return nullptr;
    }
    // With an error callback set, RtMidi reports a failure there instead of throwing, so a failed
    // open can get past the catch and has to be asked for.
    if (!port->rt->isPortOpen()) return nullptr;
    // The entry outlives the port, so drain() can still name messages that were waiting when the
    // device went.
    portNames_[port->id] = name;
    return port;
}

std::unique_ptr<MidiTransport::OutPort> MidiTransport::openOutput(unsigned index, const std::string& name) {
    auto port = std::make_unique<OutPort>();
    port->name = name;
    try {
        port->rt = std::make_unique<RtMidiOut>(rtApi(options_.api), options_.clientName);
        port->rt->setErrorCallback(&rtMidiMessage, nullptr);
        port->rt->openPort(index, "out");
    } catch (const RtMidiError& e) {
        options_.say("MIDI: " + name + " could not be sent to: " + e.getMessage());
        return nullptr;
    }
    if (!port->rt->isPortOpen()) return nullptr;
    return port;
}

namespace {

// The device a port belongs to: its client's name.
std::string clientOf(const std::string& port) { return port.substr(0, port.find(':')); }

}  // namespace

void MidiTransport::rescan() {
    if (!active()) return;
    // Without a wanted test no device is connected, and the desk has its own two ports only.
    const auto wanted = [this](const std::string& name) { return options_.wanted && options_.wanted(name); };
    // What changed, by device: one line for each.
    std::map<std::string, std::vector<std::string>> found;
    std::set<std::string> gone;
    std::vector<std::string> newOutputs;
    // One direction: the wanted devices that came are opened, those that
    // went are let go.
    const auto follow = [&](const std::vector<std::string>& names, auto& devices, auto open, const char* doing,
                            std::vector<std::string>* opened) {
        // Holds the names without ALSA's numbers, so that a device which comes back as 24:0 after
        // 20:0 is still the same one.
        std::set<std::string> present;
        for (unsigned i = 0; i < names.size(); ++i) {
            if (isOwn(names[i])) continue;
            const std::string device = deviceName(options_.api, names[i]);
            present.insert(device);
            // A port already open is left alone. Of two ports with the same name the first one
            // listed is opened and the second skipped.
            if (devices.count(device) || !wanted(device)) continue;
            if (auto port = open(i, device)) {
                found[clientOf(device)].push_back(doing + device);
                devices[device] = std::move(port);
                if (opened) opened->push_back(device);
            }
        }
        // Erasing the entry destroys the port object and so closes it. The names are gathered by
        // client, so a device that loses both directions gets one line.
        std::erase_if(devices, [&](const auto& entry) {
            if (present.count(entry.first)) return false;
            gone.insert(clientOf(entry.first));
            return true;
        });
    };
    // Devices' outputs, which the desk reads, and their inputs, which it
    // sends feedback to.
    follow(portNamesOf(*ownIn_->rt), devicesIn_,
           [this](unsigned i, const std::string& device) { return openInput(i, device, false); }, "reading ", nullptr);
    // The own ports' RtMidi objects serve as listers here too, which is why rescan() needs
    // active().
    follow(portNamesOf(*ownOut_->rt), devicesOut_,
           [this](unsigned i, const std::string& device) { return openOutput(i, device); }, "sending to ", &newOutputs);
    for (const std::string& device : gone) {
        options_.say("MIDI: " + device + " is gone; it is connected again when it comes back");
    }
    // A device X with one port "X:midi" each way gives "MIDI: X connected (reading X:midi, sending
    // to X:midi)".
    for (const auto& [device, what] : found) {
        std::string line = "MIDI: " + device + " connected (";
        for (std::size_t i = 0; i < what.size(); ++i) line += (i ? ", " : "") + what[i];
        options_.say(line + ")");
    }
    // Called after both directions are done, when the maps are no longer being changed, so the
    // handler may send() to the new output at once.
    for (const std::string& name : newOutputs) {
        if (onOutputConnected) onOutputConnected(name);
    }
    watchOwnOutput();
}

// How many JACK ports the named port is connected to.
int MidiTransport::jackConnections(const std::string& name) const {
    int count = 0;
    // A port that is gone, or one without connections, gives a null pointer and counts as 0. The
    // list ends with a null and has to be freed by jack_free.
    if (jack_port_t* port = jack_port_by_name(watcher_, name.c_str())) {
        if (const char** links = jack_port_get_all_connections(watcher_, port)) {
            while (links[count]) ++count;
            jack_free(links);
        }
    }
    return count;
}

void MidiTransport::watchOwnOutput() {
    if (!watcher_ || ownOutName_.empty()) return;
    // The own input's connections are only shown (MIDI › Devices).
    ownInConnections_ = ownInName_.empty() ? 0 : jackConnections(ownInName_);
    const int count = jackConnections(ownOutName_);
    // Only a rise means a new listener. From 2 to 3 calls the handler; from 3 to 2 just lowers the
    // stored count, so that the next connection is a rise again.
    const bool more = count > ownOutConnections_;
    ownOutConnections_ = count;
    if (more && onOutputConnected) onOutputConnected(ownOutName_);
}

// The name must match one from outputs() exactly. True means the bytes were handed to RtMidi; a
// failure inside it comes out through rtMidiMessage() as a line.
bool MidiTransport::send(const std::string& outputPort, const MidiBytes& bytes) {
    RtMidiOut* out = nullptr;
    if (ownOut_ && outputPort == ownOut_->name) {
        out = ownOut_->rt.get();
    } else if (auto it = devicesOut_.find(outputPort); it != devicesOut_.end()) {
        out = it->second->rt.get();
    }
    if (!out || bytes.empty()) return false;
    out->sendMessage(bytes.data(), bytes.size());
    return true;
}

std::vector<std::string> MidiTransport::outputs() const {
    std::vector<std::string> names;
    if (ownOut_) names.push_back(ownOut_->name);
    for (const auto& [name, port] : devicesOut_) names.push_back(name);
    return names;
}

std::vector<MidiPortState> MidiTransport::ports() const {
    std::map<int, std::string> last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy, so that RtMidi's threads are not held up while the list is built. Looking up a
        // port that has received nothing adds an empty text to the copy alone.
        last = lastMessage_;
    }
    std::vector<MidiPortState> list;
    if (ownIn_) list.push_back({ownIn_->name, true, ownInConnections_ > 0 || !watcher_, true, last[ownIn_->id]});
    if (ownOut_) list.push_back({ownOut_->name, false, ownOutConnections_ > 0 || !watcher_, true, {}});
    for (const auto& [name, port] : devicesIn_) list.push_back({name, true, true, false, last[port->id]});
    for (const auto& [name, port] : devicesOut_) list.push_back({name, false, true, false, {}});
    return list;
}

void MidiTransport::onRtMidiInput(double, std::vector<unsigned char>* message, void* userData) {
    auto* port = static_cast<InPort*>(userData);
    // The delta time RtMidi passes is left unused; take() stamps the message itself.
    if (message && !message->empty()) port->owner->take(*port, *message);
}

// RtMidi's thread.
void MidiTransport::take(InPort& port, const std::vector<unsigned char>& bytes) {
    std::vector<MidiBytes> messages;
    std::vector<std::string> problems;
    port.stream.feed(bytes.data(), bytes.size(), messages, problems);
    const std::int64_t now = steadyUs();
    std::vector<std::string> said;
    if (!problems.empty()) {
        // A device that sends rubbish gets a line a second, not one a message.
        if (now - port.lastProblemUs >= 1000000) {
            std::string line = "MIDI: " + port.name + ": " + problems.front();
            // The first problem is spelled out and the rest counted: with 4 unsaid from before and
            // 3 now, the line ends in "(and 6 more problems)".
            const int more = port.problemsUnsaid + static_cast<int>(problems.size()) - 1;
            if (more > 0) line += " (and " + std::to_string(more) + " more problems)";
            said.push_back(std::move(line));
            port.lastProblemUs = now;
            port.problemsUnsaid = 0;
        } else {
            port.problemsUnsaid += static_cast<int>(problems.size());
        }
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (MidiBytes& m : messages) {
            // Beat clock (0xF8) and active sensing (0xFE) come in a steady stream and would hide
            // the last message worth showing.
            if (m[0] != 0xF8 && m[0] != 0xFE) lastMessage_[port.id] = MidiStream::describe(m);
            if (collapsible(m)) {
                const std::uint64_t key = moveKey(port.id, m);
                // Sequence numbers turn into places by subtracting frontSeq_: with frontSeq_ at
                // 100, number 102 is waiting_[2]. A number below frontSeq_ has left the queue and
                // must not be used as a place.
                if (auto it = latestMove_.find(key); it != latestMove_.end() && it->second >= frontSeq_) {
                    Waiting& w = waiting_[static_cast<std::size_t>(it->second - frontSeq_)];
                    // The new value takes the old one's place in the queue, with the new time.
                    // Messages behind it may therefore carry an earlier atUs than this one.
                    w.bytes = std::move(m);
                    w.atUs = now;
                    continue;
                }
            }
            // Tested after the collapse, so a move whose control is already waiting still gets its
            // latest value in when the queue is full.
            if (waiting_.size() >= kMaxWaiting) {
                dropped_.fetch_add(1);
                continue;
            }
            // Noted before push_back, while the size still equals the place the message will get.
            if (collapsible(m)) latestMove_[moveKey(port.id, m)] = frontSeq_ + waiting_.size();
            waiting_.push_back({port.id, std::move(m), now});
        }
        for (std::string& line : said) lines_.push_back(std::move(line));
        if (!wakePending_ && (!waiting_.empty() || !lines_.empty() || dropped_.load() != droppedSaid_)) {
            wakePending_ = true;
            wake = true;
        }
    }
    // Posted outside the lock. The queued call runs on the thread context_ lives in, and Qt
    // discards it if context_ is destroyed first.
    if (wake) QMetaObject::invokeMethod(&context_, [this] { drain(); }, Qt::QueuedConnection);
}

// May be called on any thread. The line goes out with the next drain(), before that batch's input.
void MidiTransport::sayLater(std::string line) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        if (!wakePending_) {
            wakePending_ = true;
            wake = true;
        }
    }
    if (wake) QMetaObject::invokeMethod(&context_, [this] { drain(); }, Qt::QueuedConnection);
}

// Event thread.
void MidiTransport::drain() {
    std::vector<Waiting> batch;
    std::vector<std::string> lines;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The limit lets the event loop do other work between batches: 600 waiting messages go as
        // 256, 256 and 88 in three wakes.
        const std::size_t n = std::min<std::size_t>(waiting_.size(), kBatch);
        batch.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            Waiting& w = waiting_.front();
            // Once a move leaves the queue its entry goes too, so the control's next move joins at
            // the back, and the map holds no more than what is waiting.
            if (collapsible(w.bytes)) {
                const std::uint64_t key = moveKey(w.portId, w.bytes);
                if (auto it = latestMove_.find(key); it != latestMove_.end() && it->second == frontSeq_) {
                    latestMove_.erase(it);
                }
            }
            batch.push_back(std::move(w));
            waiting_.pop_front();
            ++frontSeq_;
        }
        lines.swap(lines_);
        more = !waiting_.empty();
        // Stays true when another drain() is about to be posted below, so that take() and
        // sayLater() do not post a second one.
        wakePending_ = more;
    }
    if (more) QMetaObject::invokeMethod(&context_, [this] { drain(); }, Qt::QueuedConnection);
    for (const std::string& line : lines) options_.say(line);
    sayWaiting();
    if (batch.empty() || !onInput) return;
    std::vector<MidiInput> inputs;
    inputs.reserve(batch.size());
    for (Waiting& w : batch) {
        // The name is looked up here and not in take(), because portNames_ belongs to the event
        // thread.
        inputs.push_back({portNames_[w.portId], ownIn_ && w.portId == ownIn_->id, std::move(w.bytes), w.atUs});
    }
    onInput(inputs);
}

void MidiTransport::sayWaiting() {
    const std::int64_t dropped = dropped_.load();
    if (dropped == droppedSaid_) return;
    // During a flood, one line a second.
    const std::int64_t now = steadyUs();
    if (now - droppedSaidAtUs_ < 1000000) {
        // One timer at a time is enough: when it fires, it reports what was dropped up to then, so
        // the end of a flood is not left unsaid.
        if (!dropLineDue_) {
            dropLineDue_ = true;
            QTimer::singleShot(1000, &context_, [this] {
                // Cleared before the call, so that sayWaiting() can set the timer again if the
                // second is not quite over.
                dropLineDue_ = false;
                sayWaiting();
            });
        }
        return;
    }
    droppedSaidAtUs_ = now;
    // The line gives the number since the last line: 500 in all with 120 already said reads 380.
    options_.say("MIDI: input came faster than the desk could take it; " + std::to_string(dropped - droppedSaid_) +
                 " messages were dropped");
    droppedSaid_ = dropped;
}

}  // namespace tolmara
