// SPDX-License-Identifier: Apache-2.0
#include "events/SyncEngine.h"

#include <algorithm>
#include <cstddef>

namespace tolmara {

namespace {

// Time code of line i; 0 for i outside the list (one past the end included).
std::int64_t timeAt(std::span<const std::int64_t> times, int i) {
    return i >= 0 && i < static_cast<int>(times.size()) ? times[static_cast<size_t>(i)] : 0;
}

// First line of the run of lines sharing line k's time code.
int groupStart(std::span<const std::int64_t> times, int k) {
    const std::int64_t v = timeAt(times, k);
    while (k > 0 && timeAt(times, k - 1) == v) --k;
    return k;
}

// The moment of line k: every line sharing its time code.
SyncEngine::Cue cueAt(std::span<const std::int64_t> times, int k, bool selectFirst) {
    SyncEngine::Cue c;
    c.time = timeAt(times, k);
    c.first = groupStart(times, k);
    c.last = k;
    while (c.last + 1 < static_cast<int>(times.size()) && timeAt(times, c.last + 1) == c.time) ++c.last;
    c.selectFirst = selectFirst;
    return c;
}

}  // namespace

void SyncEngine::reset(int eventCount) {
    armedIndex = -1;
    firedIndex = eventCount;
    candidateIndex = -1;
    songPositionMs = -1;
    playState = -1;
    songBase = kTrackSpan;
    nowTimeCode = kTrackSpan;
}

void SyncEngine::disarm(int eventCount) {
    firedIndex = eventCount;
    armedIndex = -1;
}

SyncEngine::Tick SyncEngine::tick(std::span<const std::int64_t> times) {
    Tick t;
    playState = player_.playStatus();
    const std::int64_t p = player_.playlistPosition();
    songBase = (p + 1) * kTrackSpan;
    const long long position = player_.songPositionMs();
    if (position > 0) {
        // A track longer than the time code can hold stays at its last code.
        songPositionMs = static_cast<std::int32_t>(std::min<long long>(position, kTrackSpan - 1));
        nowTimeCode = songBase + songPositionMs;
    } else {
        songPositionMs = -1;
        nowTimeCode = songBase;
    }

    if (!player_.found()) {
        t.music = Music::Lost;
        return t;
    }
    const int n = static_cast<int>(times.size());
    // Sent elsewhere in a way the places alone do not show: as after a cue,
    // nothing stays armed and the jump rules decide.
    if (player_.takeJump()) disarm(n);
    if (!playing()) {
        t.music = Music::Still;
        disarm(n);
        return t;
    }
    t.music = Music::Playing;
    findNext(times);
    if (n == 0) return t;
    auto fire = [&](int k, bool selectFirst) { t.cues[static_cast<size_t>(t.cueCount++)] = cueAt(times, k, selectFirst); };
    if (armedIndex > 0) {
        if (nowTimeCode <= timeAt(times, armedIndex)) {
            fire(armedIndex - 1, false);
            firedIndex = armedIndex;
        }
        if (armedIndex == n && nowTimeCode >= timeAt(times, armedIndex - 1)) {
            fire(armedIndex - 1, true);
            firedIndex = n;
            armedIndex = -1;
        }
    } else if (armedIndex == 0 && nowTimeCode >= timeAt(times, 0)) {
        fire(0, true);
        firedIndex = n;
        armedIndex = -1;
    }
    return t;
}

void SyncEngine::findNext(std::span<const std::int64_t> times) {
    candidateIndex = -1;
    const int n = static_cast<int>(times.size());
    if (n == 0) return;
    for (int i = 0; i < n; ++i) {
        if (nowTimeCode < times[static_cast<size_t>(i)]) {
            candidateIndex = i;
            break;
        }
    }
    if (candidateIndex == -1) return;
    armedIndex = candidateIndex;
    if (armedIndex == firedIndex) armedIndex = -1;
    // Once the events before the last moment have fired, the last moment is
    // armed; it has no later line to reveal it.
    if (firedIndex == groupStart(times, n - 1)) armedIndex = n;
}

}  // namespace tolmara
