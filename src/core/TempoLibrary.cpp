// SPDX-License-Identifier: Apache-2.0
#include "core/TempoLibrary.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/AtomicSave.h"
#include "platform/FileError.h"

namespace tolmara {

namespace {

// Answers tempo questions from a map and leaves the slow analysis to one worker thread. A lookup
// that misses puts a Waiting answer in the map and its key in the queue; the worker takes keys
// from the front, analyses without the lock, stores the result and signals the descriptor. The
// mutex guards the map, the queue, the range and the flags, while the cancel flag is atomic so
// that a running analysis can read it without the lock. Successful results are also written to the
// cache file, which the constructor reads back.
constexpr const char* kCacheHeader = "tolmara track tempo 1";
// The disk cache keeps the files met last; older ones are analysed again.
constexpr size_t kMaxKept = 2000;

// Creates each parent in turn: "/home/a/b" tries "/home", "/home/a", then the whole path. A folder
// that already exists is passed over; any other failure ends the walk silently, and the save that
// follows reports the trouble.
void makeFolders(const std::string& dir) {
    for (size_t at = 1; at != std::string::npos && at <= dir.size();) {
        at = dir.find('/', at + 1);
        const std::string part = dir.substr(0, at == std::string::npos ? dir.size() : at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

std::string TempoLibrary::defaultCacheFile() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Only an absolute path counts; a relative one would make the cache depend on the working
    // directory.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/tolmara/track-tempo";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/tolmara/track-tempo";
    return {};
}

TempoLibrary::TempoLibrary(std::string cacheFile, Analyse analyse)
    : cacheFile_(std::move(cacheFile)), analyse_(std::move(analyse)) {
    if (!analyse_) {
        analyse_ = [](const std::string& path, TempoRange range, const std::atomic<bool>& cancel) {
            return analyseFile(path, range, &cancel);
        };
    }
    // Non-blocking, so takeNews() returns at once when there is no news.
    readyFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // No lock is needed here, as the worker starts only with the first queued lookup.
    loadCache();
}

TempoLibrary::~TempoLibrary() {
    {
        // The flags are set under the mutex so the worker cannot miss them between testing its
        // wait condition and going to sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
        cancel_ = true;
    }
    wake_.notify_all();
    // Join before closing the descriptor, since the worker writes to it.
    if (worker_.joinable()) worker_.join();
    if (readyFd_ >= 0) close(readyFd_);
}

void TempoLibrary::setRange(TempoRange range) {
    std::lock_guard lock(mutex_);
    if (range.lowBpm == range_.lowBpm && range.highBpm == range_.highBpm) return;
    // Left in the map, a Waiting answer whose key is no longer queued would be returned forever if
    // the operator came back to the old range.
    range_ = range;
    // What waits for the old range is asked again under the new one.
    for (const Key& k : queue_) answers_.erase(k);
    queue_.clear();
    // The key being analysed is in neither the queue nor the loop above; the worker erases its
    // answer when it sees the flag.
    if (working_) cancel_ = true;
}

TempoRange TempoLibrary::range() const {
    std::lock_guard lock(mutex_);
    return range_;
}

TrackTempoAnswer TempoLibrary::lookup(const std::string& path, bool urgent) {
    TrackTempoAnswer answer;
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        answer.state = TrackTempoAnswer::State::Failed;
        answer.error = path.empty() ? "no file" : std::strerror(errno);
        return answer;
    }
    if (!S_ISREG(st.st_mode)) {
        answer.state = TrackTempoAnswer::State::Failed;
        answer.error = "not a file";
        return answer;
    }
    std::lock_guard lock(mutex_);
    // Size, time and range are part of the key, so a changed file or range misses the map and is
    // analysed anew. The time is in nanoseconds: 5 s and 7 ns give 5000000007.
    Key key{path, static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, range_.lowBpm, range_.highBpm};
    auto it = answers_.find(key);
    if (it != answers_.end()) {
        if (urgent && it->second.state == TrackTempoAnswer::State::Waiting) {
            // Wanted now: to the front of the queue (unless it is being read).
            for (auto q = queue_.begin(); q != queue_.end(); ++q) {
                // Key defines only an ordering, so equal means neither is less.
                if (!(*q < key) && !(key < *q)) {
                    queue_.erase(q);
                    queue_.push_front(key);
                    // The erase and push invalidate the iterator, so the loop must end here.
                    break;
                }
            }
        }
        return it->second;
    }
    answer.state = TrackTempoAnswer::State::Waiting;
    // Stored before the worker runs, so a repeated lookup finds Waiting and does not queue the
    // file twice.
    answers_[key] = answer;
    if (urgent) queue_.push_front(key);
    else queue_.push_back(key);
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    wake_.notify_one();
    return answer;
}

bool TempoLibrary::takeNews() {
    std::uint64_t count = 0;
    // Reading an eventfd returns its count and resets it to zero, so three answers since the last
    // call give one true, then false.
    return readyFd_ >= 0 && read(readyFd_, &count, sizeof count) == sizeof count && count > 0;
}

bool TempoLibrary::busy() const {
    std::lock_guard lock(mutex_);
    return working_ || !queue_.empty();
}

void TempoLibrary::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !working_ && queue_.empty(); });
}

void TempoLibrary::work() {
    // The analysis gives way to the desk's own clocks.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // Tested before the queue is used, so files still queued at shutdown are dropped.
        if (stop_) break;
        const Key key = queue_.front();
        queue_.pop_front();
        working_ = true;
        // Cleared under the same lock that sets working_, so a cancel meant for the previous file
        // cannot stop this one.
        cancel_ = false;
        const TempoRange range{key.lowBpm, key.highBpm};
        // The analysis runs unlocked so that lookup() on the event thread is not held up by it.
        lock.unlock();
        const FileTempo found = analyse_(key.path, range, cancel_);
        lock.lock();
        working_ = false;
        std::vector<std::pair<Key, TrackTempo>> keep;
        // Read with the lock held again, so a range change during the analysis is seen here and
        // its result discarded.
        if (cancel_) {
            answers_.erase(key);   // asked again under the new range, if at all
        } else {
            TrackTempoAnswer& a = answers_[key];
            if (found.error.empty()) {
                a.state = TrackTempoAnswer::State::Ready;
                a.tempo = found.tempo;
                // Tabs separate the fields and newlines the entries, so a path containing one
                // stays in memory only.
                if (!cacheFile_.empty() && key.path.find_first_of("\t\n\r") == std::string::npos) {
                    kept_.emplace_back(key, found.tempo);
                    if (kept_.size() > kMaxKept) kept_.erase(kept_.begin());
                    // A copy is taken so the disk write can run without the lock.
                    keep = kept_;
                }
            } else {
                a.state = TrackTempoAnswer::State::Failed;
                a.error = found.error;
            }
            // Adds one to the descriptor's count. Failed answers are announced too, and the lock
            // is still held, so whoever wakes finds the answer in place.
            const std::uint64_t one = 1;
            if (readyFd_ >= 0 && write(readyFd_, &one, sizeof one) < 0) {
            }
        }
        if (!keep.empty()) {
            lock.unlock();
            saveCache(std::move(keep));
            lock.lock();
        }
        if (queue_.empty()) idle_.notify_all();
    }
    working_ = false;
    idle_.notify_all();
}

// One line a file: size, modification time (ns), the range, the tempo, the
// first beat (ms), the confidence, and the path last (it may hold blanks).
void TempoLibrary::loadCache() {
    if (cacheFile_.empty()) return;
    std::ifstream in(cacheFile_, std::ios::binary);
    if (!in) return;   // none yet
    std::string line;
    if (!std::getline(in, line) || line != kCacheHeader) {
        std::fprintf(stderr, "tolmara: %s is not a tempo cache this desk wrote; it is ignored (and replaced)\n",
                     cacheFile_.c_str());
        return;
    }
    int number = 1, bad = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        Key key;
        TrackTempo tempo;
        char* end = nullptr;
        const char* p = line.c_str();
        bool ok = true;
        // Both readers take one number that must end at a tab, then step past it. After the first
        // failure ok stays false and the remaining fields are skipped, so p is not used again for
        // that line.
        auto field = [&](double& out) {
            if (!ok) return;
            errno = 0;
            out = std::strtod(p, &end);
            ok = end != p && *end == '\t' && errno == 0 && std::isfinite(out);
            p = end + 1;
        };
        auto whole = [&](long long& out) {
            if (!ok) return;
            errno = 0;
            out = std::strtoll(p, &end, 10);
            ok = end != p && *end == '\t' && errno == 0 && out >= 0;
            p = end + 1;
        };
        whole(key.size);
        whole(key.mtimeNs);
        field(key.lowBpm);
        field(key.highBpm);
        field(tempo.bpm);
        field(tempo.firstBeatMs);
        field(tempo.confidence);
        // The path test comes last: p is read only if every field parsed, when it points just
        // after the seventh tab.
        ok = ok && key.lowBpm > 0 && key.highBpm > key.lowBpm && tempo.bpm >= 0 &&
             tempo.bpm <= 1000 && tempo.confidence >= 0 && tempo.confidence <= 1 && tempo.firstBeatMs >= 0 && *p == '/';
        if (!ok) {
            // Only the first three bad lines are reported, so a damaged file does not flood
            // stderr.
            if (++bad <= 3)
                std::fprintf(stderr, "tolmara: line %d of the tempo cache %s is not understood; it is ignored\n", number,
                             cacheFile_.c_str());
            continue;
        }
        key.path = p;
        TrackTempoAnswer a;
        a.state = TrackTempoAnswer::State::Ready;
        a.tempo = tempo;
        answers_[key] = a;
        kept_.emplace_back(key, tempo);
    }
    // Drops the oldest from the front: 2003 entries lose the first three. Their answers stay in
    // memory for this run.
    if (kept_.size() > kMaxKept) kept_.erase(kept_.begin(), kept_.end() - static_cast<long>(kMaxKept));
}

// Rewrites the whole file from the caller's copy. The field order must match loadCache().
void TempoLibrary::saveCache(std::vector<std::pair<Key, TrackTempo>> entries) {
    std::string text = std::string(kCacheHeader) + "\n";
    char number[256];
    for (const auto& [key, tempo] : entries) {
        std::snprintf(number, sizeof number, "%lld\t%lld\t%.2f\t%.2f\t%.6f\t%.3f\t%.4f\t", key.size, key.mtimeNs,
                      key.lowBpm, key.highBpm, tempo.bpm, tempo.firstBeatMs, tempo.confidence);
        text += number;
        text += key.path;
        text += '\n';
    }
    try {
        makeFolders(folderOf(cacheFile_));
        saveFileAtomically(cacheFile_, text);
    } catch (const FileError& e) {
        // Static, so a folder that cannot be written gives one message per run, not one per
        // analysed file.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) std::fprintf(stderr, "tolmara: the tempo cache %s could not be written: %s\n", cacheFile_.c_str(), e.what());
    }
}

}  // namespace tolmara
