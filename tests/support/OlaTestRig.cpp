// SPDX-License-Identifier: Apache-2.0
#include "OlaTestRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/OlaLink.h"

#ifdef TOLMARA_HAVE_OLA
#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/ClientWrapper.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#endif

namespace tolmara {

namespace {

// Runs a private olad as an unprivileged child process with its plugins switched off, and collects
// the DMX frames of one universe from it through libola. A test enters its own network namespace
// if the RPC port is taken, then PrivateOlad::start() prepares a config folder, and launch() forks
// the daemon and polls the port until it answers. The listener runs libola's select server on a
// thread of its own, and the frames pass to the test under the mutex and condition variable in
// Impl. Without TOLMARA_HAVE_OLA the listener's start() just reports that libola is absent.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool bringLoopbackUp(std::string& why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = errnoText("socket");
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    // The text is made before close(), which could overwrite errno.
    if (!ok) why = errnoText("bringing lo up");
    ::close(fd);
    return ok;
}

// Whether something accepts connections on 127.0.0.1:port.
bool portAnswers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection for a listening socket, so true means that something
    // listens, not that it is serving requests.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The first executable match wins; an empty string means there is none.
std::string findOlad() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin"}) {
        const std::string path = std::string(dir) + "/olad";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Config files olad writes besides the plugins' own.
const std::set<std::string>& serverConfigNames() {
    static const std::set<std::string> names{"ola-port.conf", "ola-server.conf", "ola-universe.conf"};
    return names;
}

}  // namespace

// Returns an empty string on success. unshare() moves only the calling thread, and threads and
// processes it creates later inherit the namespace, so call this before starting any that need it.
// Once it has succeeded, later calls do nothing, since another unshare() would leave a running
// olad behind in the previous namespace.
std::string enterPrivateNetwork() {
    static std::mutex mutex;
    static bool inside = false;
    std::lock_guard lock(mutex);
    if (inside) return {};
    if (::unshare(CLONE_NEWNET) != 0) {
        return errnoText("no private network namespace (unshare CLONE_NEWNET)");
    }
    std::string why;
    if (!bringLoopbackUp(why)) return why;
    inside = true;
    return {};
}

// Each name is the middle part of a config file name: "artnet" stands for ola-artnet.conf. start()
// writes one file per name and afterwards refuses any plugin config whose name is not here.
const std::vector<std::string>& PrivateOlad::pluginNames() {
    static const std::vector<std::string> names{
        "artnet", "dummy",     "e131",    "espnet", "ftdidmx",  "gpio",       "karate",
        "kinet",  "milinst",   "opendmx", "openpixelcontrol",   "osc",        "pathport",
        "renard", "sandnet",   "shownet", "spi",    "stageprofi", "uartdmx",  "usbdmx",
        "usbserial"};
    return names;
}

std::unique_ptr<PrivateOlad> PrivateOlad::start(std::string& whyNot) {
    if (findOlad().empty()) {
        whyNot = "olad is not installed (scripts/install-deps.sh installs it)";
        return nullptr;
    }
    // Must come before the launch: launch() takes any answer on this port as its own daemon's.
    if (portAnswers(kOlaRpcPort)) {
        whyNot = "something already listens on 127.0.0.1:9010 here; call enterPrivateNetwork() first";
        return nullptr;
    }
    // Owned from here on, so each early return runs the destructor, which stops the daemon and
    // removes the folder.
    std::unique_ptr<PrivateOlad> d(new PrivateOlad);
    const passwd* user = nullptr;
    for (const char* name : {"tolmara-olad", "olad", "nobody"}) {
        // The first account that exists is taken, and refused below if it is root.
        if ((user = ::getpwnam(name)) != nullptr) break;
    }
    if (user == nullptr || user->pw_uid == 0) {
        whyNot = "no unprivileged user to run olad as (scripts/install-deps.sh makes tolmara-olad)";
        return nullptr;
    }
    // Copied at once, as getpwnam() may reuse its result on the next call.
    d->uid_ = user->pw_uid;
    d->gid_ = user->pw_gid;

    char folder[] = "/tmp/tolmara-olad-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        whyNot = errnoText("mkdtemp");
        return nullptr;
    }
    d->folder_ = folder;
    // Written before the launch so that olad finds each plugin disabled when it first loads its
    // settings, and given to its user so that it can rewrite them.
    for (const auto& plugin : pluginNames()) {
        const std::string path = d->folder_ + "/ola-" + plugin + ".conf";
        std::ofstream(path) << "enabled = false\n";
        if (::chown(path.c_str(), d->uid_, d->gid_) != 0) {
            whyNot = errnoText("chown");
            return nullptr;
        }
    }
    if (::chown(folder, d->uid_, d->gid_) != 0 || ::chmod(folder, 0700) != 0) {
        whyNot = errnoText("chown");
        return nullptr;
    }
    if (!d->launch(whyNot)) return nullptr;

    // A config file for a plugin missing from the list means a plugin that
    // started with its defaults: refuse to go on with it.
    for (const auto& entry : std::filesystem::directory_iterator(d->folder_)) {
        const std::string name = entry.path().filename().string();
        // olad.log is passed over here too, since its fourth character is "d" and not "-".
        if (name.rfind("ola-", 0) != 0 || serverConfigNames().count(name)) continue;
        // Cuts "ola-" (4) and ".conf" (5): ola-artnet.conf has 15 characters, so 6 are kept from
        // position 4, giving "artnet".
        const std::string plugin = name.substr(4, name.size() - 4 - 5);
        bool known = false;
        for (const auto& p : pluginNames()) known = known || p == plugin;
        if (!known) {
            d->stop();
            whyNot = "olad loaded a plugin this rig does not disable: " + name;
            return nullptr;
        }
    }
    return d;
}

// Shared by start() and restart(). The log is opened for appending, so it keeps the output of
// earlier runs. The death signal set in the child follows the thread that forked it, so call this
// from a thread that outlives the daemon's use.
bool PrivateOlad::launch(std::string& whyNot) {
    const std::string olad = findOlad();
    const std::string logPath = folder_ + "/olad.log";
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) {
        whyNot = errnoText("olad log");
        return false;
    }
    const std::string home = "HOME=" + folder_;
    std::vector<std::string> args{olad, "--config-dir", folder_, "--no-http", "--no-register-with-dns-sd",
                                  "--log-level", "3"};
    // The pointers refer to the strings in args, which must stay unchanged until the exec. All of
    // it is built before fork() because the child may not allocate memory.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    std::vector<char*> envp{const_cast<char*>(home.c_str()), path.data(), nullptr};
    const uid_t uid = uid_;
    const gid_t gid = gid_;
    const char* dir = folder_.c_str();

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(logFd);
        whyNot = errnoText("fork");
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        // Groups go first and the user last, since after setuid() the process may no longer change
        // its groups. The death signal is set after this because a change of user clears it.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        // The daemon dies with the test that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::chdir(dir) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(logFd);
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // This also reaps the child, so pid_ is cleared to keep stop() from signalling a number
        // that may be reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            whyNot = "olad ended at start-up:\n" + log();
            return false;
        }
        if (portAnswers(kOlaRpcPort)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stopped before the log is read, so that the message includes what olad wrote while ending.
    stop();
    whyNot = "olad did not answer on 127.0.0.1:9010 within 15 s:\n" + log();
    return false;
}

// SIGCONT comes first because a paused process would leave SIGTERM pending. After 5 s SIGKILL ends
// it, and the wait that follows leaves no zombie. Calling this again does nothing.
void PrivateOlad::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// Keeps the folder and its config files, but does not repeat the check for unknown plugins that
// start() makes.
bool PrivateOlad::restart(std::string& whyNot) {
    stop();
    return launch(whyNot);
}

// The daemon's sockets stay open while it is stopped, so clients see silence and not a closed
// connection.
void PrivateOlad::pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivateOlad::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string PrivateOlad::log() const {
    std::ifstream in(folder_ + "/olad.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The daemon ends before its folder goes, so it cannot write there during the removal. The error
// code form keeps remove_all() from reporting failures by throwing out of a destructor.
PrivateOlad::~PrivateOlad() {
    stop();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

#ifdef TOLMARA_HAVE_OLA

// The callbacks hold a raw pointer to this object, so it must stay at one address and outlive the
// thread.
struct OlaUniverseListener::Impl {
    ola::client::OlaClientWrapper wrapper{false};  // never starts a daemon
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Frame> frames;
    // Set on failure as well as success; registerError tells the two apart.
    bool answered = false;
    std::string registerError;

    void onDmx(const ola::client::DMXMetadata&, const ola::DmxBuffer& data) {
        // The time is taken before the lock, so waiting for a reader does not delay the stamp. The
        // bytes are copied so that the frame does not depend on libola's buffer.
        Frame f{Clock::now(), std::vector<std::uint8_t>(data.GetRaw(), data.GetRaw() + data.Size())};
        std::lock_guard lock(mutex);
        frames.push_back(std::move(f));
        changed.notify_all();
    }
    void onRegistered(const ola::client::Result& result) {
        std::lock_guard lock(mutex);
        answered = true;
        if (!result.Success()) registerError = result.Error();
        changed.notify_all();
    }
};

std::unique_ptr<OlaUniverseListener> OlaUniverseListener::start(unsigned universe, std::string& whyNot) {
    auto impl = std::make_unique<Impl>();
    if (!impl->wrapper.Setup()) {
        whyNot = "no olad answers on 127.0.0.1:9010";
        return nullptr;
    }
    Impl* raw = impl.get();
    auto* client = impl->wrapper.GetClient();
    client->SetDMXCallback(ola::NewCallback(raw, &Impl::onDmx));
    // The client is set up before the thread runs, so two threads never use it at once. The answer
    // can arrive only once Run() is serving.
    client->RegisterUniverse(universe, ola::client::REGISTER, ola::NewSingleCallback(raw, &Impl::onRegistered));
    impl->thread = std::thread([raw] { raw->wrapper.GetSelectServer()->Run(); });
    // Takes ownership before the wait, so the failures below end the thread through the
    // destructor.
    std::unique_ptr<OlaUniverseListener> listener(new OlaUniverseListener(std::move(impl)));
    std::unique_lock lock(raw->mutex);
    if (!raw->changed.wait_for(lock, std::chrono::seconds(5), [raw] { return raw->answered; })) {
        whyNot = "olad did not answer the registration for universe " + std::to_string(universe);
        // The lock is let go before the listener is destroyed: its destructor joins a thread that
        // may need this mutex in a callback.
        lock.unlock();
        return nullptr;
    }
    if (!raw->registerError.empty()) {
        whyNot = "registering for universe " + std::to_string(universe) + " failed: " + raw->registerError;
        lock.unlock();
        return nullptr;
    }
    return listener;
}

// Run() must return and the thread be joined before Impl goes, since the callbacks use its
// members.
OlaUniverseListener::~OlaUniverseListener() {
    impl_->wrapper.GetSelectServer()->Terminate();
    if (impl_->thread.joinable()) impl_->thread.join();
}

#else

// Holds just what the methods shared by both builds, further down, need to compile.
struct OlaUniverseListener::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Frame> frames;
};

std::unique_ptr<OlaUniverseListener> OlaUniverseListener::start(unsigned, std::string& whyNot) {
    whyNot = "this build has no libola";
    return nullptr;
}

OlaUniverseListener::~OlaUniverseListener() = default;

#endif

OlaUniverseListener::OlaUniverseListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::vector<OlaUniverseListener::Frame> OlaUniverseListener::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::size_t OlaUniverseListener::count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames.size();
}

// Counts the frames held since the last clear(), so frames that came before the call count too and
// n = 0 returns true at once.
bool OlaUniverseListener::waitFor(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= n; });
}

// Nobody is notified, since fewer frames cannot fulfil a wait.
void OlaUniverseListener::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->frames.clear();
}

}  // namespace tolmara
