// SPDX-License-Identifier: Apache-2.0
// The tempo of every music file the desk has met: analysed once on a worker
// thread of its own (never on the event thread), kept in memory and, when
// the desk has a cache file, on disk, keyed by the file's path, size and
// modification time and the operator's tempo range. A file changed on disk
// is analysed afresh; a bad cache file is ignored with a line on stderr.
//
// The event thread asks (lookup) and is told when an answer is ready through
// a descriptor that turns readable (readyFd), so nothing polls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/TrackTempo.h"

namespace tolmara {

struct TrackTempoAnswer {
    enum class State { None, Waiting, Ready, Failed };
    State state = State::None;
    TrackTempo tempo;
    std::string error;   // Failed: why the file could not be analysed
};

class TempoLibrary {
public:
    using Analyse = std::function<FileTempo(const std::string& path, TempoRange, const std::atomic<bool>& cancel)>;

    // cacheFile: where answers are kept between runs; empty: memory only.
    explicit TempoLibrary(std::string cacheFile = {}, Analyse analyse = nullptr);
    ~TempoLibrary();
    TempoLibrary(const TempoLibrary&) = delete;
    TempoLibrary& operator=(const TempoLibrary&) = delete;

    // $XDG_CACHE_HOME/tolmara/track-tempo (or ~/.cache/...); empty when
    // neither is known.
    static std::string defaultCacheFile();

    // The range tempi are folded into; a new range asks for new answers.
    void setRange(TempoRange range);
    TempoRange range() const;

    // The answer for the file as it is on disk now. A file not yet analysed
    // is queued (urgent: before the others) and reads Waiting; a file that
    // does not exist reads Failed.
    TrackTempoAnswer lookup(const std::string& path, bool urgent);

    // Readable when an answer has come since takeNews(); takeNews empties it.
    int readyFd() const { return readyFd_; }
    bool takeNews();
    // Files queued or being analysed.
    bool busy() const;
    // Waits until nothing is queued (tests, benches).
    void waitIdle();

private:
    struct Key {
        std::string path;
        long long size = 0;
        long long mtimeNs = 0;
        double lowBpm = 0, highBpm = 0;
        bool operator<(const Key& o) const {
            return std::tie(path, size, mtimeNs, lowBpm, highBpm) < std::tie(o.path, o.size, o.mtimeNs, o.lowBpm, o.highBpm);
        }
    };
    void work();
    void loadCache();
    void saveCache(std::vector<std::pair<Key, TrackTempo>> entries);

    const std::string cacheFile_;
    Analyse analyse_;
    int readyFd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    TempoRange range_;
    std::map<Key, TrackTempoAnswer> answers_;
    // What was kept on disk, oldest first (saved again after each answer).
    std::vector<std::pair<Key, TrackTempo>> kept_;
    std::deque<Key> queue_;
    bool working_ = false;
    bool stop_ = false;
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

}  // namespace tolmara
