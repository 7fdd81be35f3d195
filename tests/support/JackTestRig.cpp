// SPDX-License-Identifier: Apache-2.0
#include "JackTestRig.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "events/MtcReader.h"

namespace tolmara {

std::int64_t steadyMicrosNow() {
    // The steady clock counts from an arbitrary start, so these values only mean something when
    // compared with each other.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// JACK says every failed probe while the server comes up; a test's output
// should not fill with them.
void quietJack() {
    // JACK keeps these handlers for the whole process, so they silence every client in the test
    // program and not just the probes.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
}

jack_client_t* openClient(const std::string& name, std::string& whyNot) {
    jack_status_t status{};
    // With this option the open fails when no server is running, where JACK might otherwise start
    // one itself. JACK may also alter a client name that is already taken.
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client) whyNot = "no JACK server answers (status " + std::to_string(static_cast<int>(status)) + ")";
    return client;
}

}  // namespace

// ---------------------------------------------------------------- PrivateJackd

std::unique_ptr<PrivateJackd> PrivateJackd::start(std::string& whyNot, int period) {
    // Process id and counter together keep names apart, both between test programs running at once
    // and between servers started by one program, for example tolmara-test-4711-0 and then
    // tolmara-test-4711-1.
    static std::atomic<int> serial{0};
    std::unique_ptr<PrivateJackd> jack(new PrivateJackd());
    jack->period_ = period;
    jack->name_ = "tolmara-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    jack->logPath_ = (std::filesystem::temp_directory_path() / (jack->name_ + ".log")).string();
    // The descriptor closes itself when jackd is executed, but the copies that dup2 makes on
    // stdout and stderr don't inherit that flag and stay open for the log.
    const int logFd = ::open(jack->logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0) {
        whyNot = "cannot write " + jack->logPath_;
        return nullptr;
    }
    const std::string periodText = std::to_string(period);
    // The arguments are built before the fork, so the child has only to use them. They point into
    // name_ and periodText, which must stay unchanged until then. The dummy driver needs no sound
    // hardware.
    std::vector<const char*> argv = {"jackd",  "-n", jack->name_.c_str(), "--no-realtime", "-d", "dummy",
                                     "-r",     "48000", "-p", periodText.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(logFd);
        whyNot = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        // The server dies with the test that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(logFd);
    // From here on the destructor stops the server, so each early return below also cleans up.
    jack->pid_ = pid;
    // This process's clients (and the desks it starts) use this server, and
    // none of them starts one of its own.
    ::setenv("JACK_DEFAULT_SERVER", jack->name_.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    quietJack();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The call returns 0 while the child runs and its pid once it has ended, which includes
        // exit code 127 when jackd could not be executed. It also reaps the child, so the pid is
        // cleared and never signalled again.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            jack->pid_ = -1;
            whyNot = "jackd ended at start-up (is jackd2 installed?):\n" + jack->log();
            return nullptr;
        }
        jack_status_t st{};
        // An open that succeeds is the sign that the server is ready. No name is passed, so the
        // environment variable set above selects the server.
        if (jack_client_t* probe = jack_client_open("tolmara-probe", JackNoStartServer, &st)) {
            jack_client_close(probe);
            return jack;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The log has to be read before returning, because destroying the object deletes the file.
    whyNot = "jackd did not answer within 15 s:\n" + jack->log();
    return nullptr;
}

PrivateJackd::~PrivateJackd() {
    stop();
    std::error_code ec;
    // The error code version doesn't throw when the file can't be removed, which matters in a
    // destructor.
    std::filesystem::remove(logPath_, ec);
}

void PrivateJackd::stop() {
    // This makes a second stop harmless. It also keeps -1 away from kill, which would take it as
    // every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The server gets 100 waits of 20 ms, about 2 seconds, to end by itself before it is killed.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const char* current = std::getenv("JACK_DEFAULT_SERVER");
    // The variable is removed only while it still names this server; one started later may have
    // put its own name there.
    if (current && name_ == current) ::unsetenv("JACK_DEFAULT_SERVER");
}

std::string PrivateJackd::log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// -------------------------------------------------------------- JackMidiClient

std::unique_ptr<JackMidiClient> JackMidiClient::open(const std::string& clientName, std::string& whyNot) {
    std::unique_ptr<JackMidiClient> c(new JackMidiClient());
    c->client_ = openClient(clientName, whyNot);
    if (!c->client_) return nullptr;
    c->out_ = jack_port_register(c->client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    c->in_ = jack_port_register(c->client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Ports and callback must be in place before activation, since JACK may call process on its
    // own thread at once. The pointer handed over stays valid when the unique_ptr is moved,
    // because the object itself doesn't move.
    if (!c->out_ || !c->in_ || jack_set_process_callback(c->client_, &JackMidiClient::process, c.get()) != 0 ||
        jack_activate(c->client_) != 0) {
        whyNot = "the test's JACK MIDI ports could not be made";
        return nullptr;
    }
    return c;
}

JackMidiClient::~JackMidiClient() {
    if (client_) {
        // Deactivating first ends the callbacks, which use the mutex and the vectors of this
        // object.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

// The name is asked from JACK because it contains the client name, which the server may have
// changed.
std::string JackMidiClient::outName() const { return jack_port_name(out_); }
std::string JackMidiClient::inName() const { return jack_port_name(in_); }

void JackMidiClient::send(std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // This only queues the message; process writes it in a later cycle, so returning doesn't mean
    // it was sent.
    toSend_.push_back(std::move(bytes));
}

std::vector<JackMidiClient::Received> JackMidiClient::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void JackMidiClient::clearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

bool JackMidiClient::waitFor(const std::function<bool(const std::vector<Received>&)>& pred,
                             std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    do {
        // The predicate gets a copy and runs without the lock, so a slow one doesn't hold up
        // process. It is tested at least once, even with a timeout of zero.
        if (pred(received())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    // One last look catches what arrived during the final sleep.
    return pred(received());
}

bool JackMidiClient::connect(const std::string& from, const std::string& to) {
    const int r = jack_connect(client_, from.c_str(), to.c_str());
    // JACK reports EEXIST when the ports are already connected, which is the state the caller
    // wants.
    return r == 0 || r == EEXIST;
}

bool JackMidiClient::disconnect(const std::string& from, const std::string& to) {
    return jack_disconnect(client_, from.c_str(), to.c_str()) == 0;
}

bool JackMidiClient::connected(const std::string& from, const std::string& to) const {
    jack_port_t* port = jack_port_by_name(client_, from.c_str());
    return port && jack_port_connected_to(port, to.c_str());
}

std::vector<std::string> JackMidiClient::ports(bool outputs) const {
    std::vector<std::string> names;
    const char** list =
        jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, outputs ? JackPortIsOutput : JackPortIsInput);
    // JACK returns null, not an empty list, when no port matches. Otherwise the list ends with a
    // null entry and has to be released with jack_free after the names are copied.
    if (!list) return names;
    for (int i = 0; list[i]; ++i) names.emplace_back(list[i]);
    jack_free(list);
    return names;
}

bool JackMidiClient::waitForPort(const std::string& part, bool output, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    do {
        for (const std::string& p : ports(output)) {
            if (p.find(part) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
}

int JackMidiClient::process(unsigned frames, void* arg) {
    auto* self = static_cast<JackMidiClient*>(arg);
    void* outBuf = jack_port_get_buffer(self->out_, frames);
    // The output buffer must be cleared in every cycle before it is written. Doing it ahead of the
    // lock means a cycle that gives up early sends nothing.
    jack_midi_clear_buffer(outBuf);
    void* inBuf = jack_port_get_buffer(self->in_, frames);
    // A test thread holds the lock only for a moment; a missed cycle sends
    // in the next one.
    std::unique_lock<std::mutex> lock(self->mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    // Events of one cycle share this time, so it is only as fine as the period: 256 frames at
    // 48000 Hz is about 5.3 ms.
    const auto now = Clock::now();
    const std::uint32_t count = jack_midi_get_event_count(inBuf);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, inBuf, i) != 0) continue;
        // The event bytes belong to JACK's buffer and are valid only during this cycle, so they
        // are copied.
        self->received_.push_back({std::vector<std::uint8_t>(ev.buffer, ev.buffer + ev.size), now});
    }
    std::size_t sent = 0;
    for (const auto& bytes : self->toSend_) {
        // All at offset 0 of this cycle, in order; what does not fit waits.
        if (jack_midi_event_write(outBuf, 0, bytes.data(), bytes.size()) != 0) break;
        ++sent;
    }
    // Only the messages written are removed, and the rest keep their order for the next cycle.
    self->toSend_.erase(self->toSend_.begin(), self->toSend_.begin() + static_cast<std::ptrdiff_t>(sent));
    return 0;
}

// ------------------------------------------------------------------- MtcSender

std::unique_ptr<MtcSender> MtcSender::open(const std::string& clientName, std::string& whyNot) {
    std::unique_ptr<MtcSender> s(new MtcSender());
    s->client_ = openClient(clientName, whyNot);
    if (!s->client_) return nullptr;
    s->port_ = jack_port_register(s->client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!s->port_ || jack_set_process_callback(s->client_, &MtcSender::process, s.get()) != 0 ||
        jack_activate(s->client_) != 0) {
        whyNot = "the MTC sender's JACK port could not be made";
        return nullptr;
    }
    return s;
}

MtcSender::~MtcSender() {
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

std::string MtcSender::outName() const { return jack_port_name(port_); }

bool MtcSender::connectedTo(const std::string& port) const { return jack_port_connected_to(port_, port.c_str()) != 0; }

void MtcSender::start(const Timecode& from, int quarters, int leadMs) {
    from_ = from;
    quarters_ = quarters;
    // The full size is set here so that process never has to allocate on JACK's thread. A 0 marks
    // a quarter frame not sent yet.
    sentAt_.assign(static_cast<std::size_t>(quarters), 0);
    const double rate = static_cast<double>(jack_get_sample_rate(client_));
    // Adding 0.5 rounds to the nearest sample. At 48000 Hz and 25 frames a second a quarter frame
    // lasts 480 samples.
    samplesPerQuarter_ = static_cast<std::uint32_t>(rate / realFps(from.rate) / 4.0 + 0.5);
    // This is the distance between the two clocks; added to a JACK time, it gives the time that
    // steadyMicrosNow would show.
    jackToSteadyUs_ = steadyMicrosNow() - static_cast<std::int64_t>(jack_get_time());
    startFrame_ = jack_frame_time(client_) + static_cast<std::uint32_t>(rate * leadMs / 1000.0);
    sent_ = 0;
    // This must come last: process does nothing until it sees the flag, and then relies on all the
    // values set above.
    started_ = true;
}

int MtcSender::process(unsigned n, void* arg) {
    auto* self = static_cast<MtcSender*>(arg);
    void* buf = jack_port_get_buffer(self->port_, n);
    jack_midi_clear_buffer(buf);
    if (!self->started_.load()) return 0;
    const jack_nframes_t cycle = jack_last_frame_time(self->client_);
    for (int k = self->sent_.load(); k < self->quarters_; ++k) {
        const jack_nframes_t due = self->startFrame_ + static_cast<jack_nframes_t>(k) * self->samplesPerQuarter_;
        // Unsigned subtraction read as signed stays right when the 32-bit frame counter wraps.
        // With due 48100 and cycle 48000 the message belongs at offset 100; a negative result
        // means it is late.
        const auto at = static_cast<std::int32_t>(due - cycle);
        if (at >= static_cast<std::int32_t>(n)) break;
        std::uint8_t qf[8];
        // Eight quarter frames carry one timecode and take two frames to send, so the time moves
        // on by two for each group. For k = 17 that is 4 frames after the start, piece 1.
        mtcQuarterFrames(self->from_.plusFrames(2 * (k / 8)), qf);
        const std::uint8_t msg[2] = {0xF1, qf[k % 8]};
        // A late message goes out at the start of this cycle and is not dropped, so the sequence
        // stays complete.
        const jack_nframes_t offset = static_cast<jack_nframes_t>(at < 0 ? 0 : at);
        jack_midi_event_write(buf, offset, msg, 2);
        self->sentAt_[static_cast<std::size_t>(k)] =
            static_cast<std::int64_t>(jack_frames_to_time(self->client_, cycle + offset)) + self->jackToSteadyUs_;
        // The count rises only after the send time is stored, so a thread that sees k + 1 can read
        // entry k.
        self->sent_ = k + 1;
    }
    return 0;
}

}  // namespace tolmara
