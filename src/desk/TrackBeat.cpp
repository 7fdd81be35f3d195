// SPDX-License-Identifier: Apache-2.0
// The playing track as the beat clock's source: the analysed beats of the
// file the player plays, placed on the desk's clock through the player's
// position.
#include <cmath>
#include <cstdio>

#include "desk/Desk.h"
#include "platform/SettingsFile.h"

namespace tolmara {

namespace {

// The clock's grid is moved to the track's when they part by more than
// this: the clock keeps its tempo to 0.01 Bpm and the player's position
// wobbles by a millisecond between looks, so a smaller step would only
// shake the grid.
constexpr double kRelockMs = 2.0;

std::string rangeText(TempoRange r) {
    char text[48];
    std::snprintf(text, sizeof text, "%g-%g", r.lowBpm, r.highBpm);
    return text;
}

}  // namespace

TempoLibrary& Desk::trackTempos() {
    if (!trackTempos_) {
        trackTempos_ = std::make_unique<TempoLibrary>();
        trackTempos_->setRange(tempoRange_);
    }
    return *trackTempos_;
}

void Desk::keepTrackTemposIn(std::string cacheFile) {
    trackTempos_ = std::make_unique<TempoLibrary>(std::move(cacheFile));
    trackTempos_->setRange(tempoRange_);
    trackPlaylistRevision_ = ~0ULL;
    trackPath_.clear();
}

bool Desk::validTempoRange(TempoRange r) {
    // Folding needs an octave: every tempo then has a fold inside.
    return std::isfinite(r.lowBpm) && std::isfinite(r.highBpm) && r.lowBpm >= BeatClock::kMinBpm &&
           r.highBpm <= BeatClock::kMaxBpm && r.highBpm >= 2.0 * r.lowBpm - 1e-9;
}

const std::vector<TempoRange>& Desk::tempoRangePresets() {
    static const std::vector<TempoRange> presets{{90, 180}, {60, 120}, {75, 150}, {100, 200}, {120, 240}};
    return presets;
}

void Desk::setTempoRange(TempoRange range) {
    if (!validTempoRange(range)) return;
    tempoRange_ = range;
    if (trackTempos_) trackTempos_->setRange(range);
    // The present song is asked for again under the new range.
    trackPlaylistRevision_ = ~0ULL;
    trackPath_.clear();
    if (playdesk_) playdesk_->tempoRangeButton.setCaption(rangeText(range));
}

void Desk::trackRangeChosen() {
    const auto& presets = tempoRangePresets();
    size_t next = 0;
    for (size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].lowBpm == tempoRange_.lowBpm && presets[i].highBpm == tempoRange_.highBpm) next = (i + 1) % presets.size();
    }
    std::string error;
    if (!chooseTempoRange(presets[next], error)) dialogs_.messageBox({error, kAppName, MsgButtons::Ok, MsgIcon::Warning, 0});
}

bool Desk::chooseTempoRange(TempoRange range, std::string& error) {
    if (!validTempoRange(range)) {
        error = "a tempo range needs the top at least twice the bottom, within 20 to 400 Bpm";
        return false;
    }
    setTempoRange(range);
    if (outputSettingsPath_.empty()) return true;
    return writeSettingValue(outputSettingsPath_, "tempo_range", rangeText(tempoRange_), error);
}

void Desk::followTrack() {
    const TrackBeatReading before = trackReading_;
    bool gridChanged = false;
    MusicPlayer& player = *player_;
    const bool usable = player.found() && !player.isTimecode();
    // Every file of the playlist is analysed ahead of play.
    if (usable && player.playlistRevision() != trackPlaylistRevision_) {
        trackPlaylistRevision_ = player.playlistRevision();
        trackFiles_ = player.playlistFiles();
        for (const std::string& f : trackFiles_) trackTempos().lookup(f, false);
        trackPath_.clear();
    }
    const int at = usable ? player.playlistPosition() : -1;
    const std::string path = at >= 0 && at < static_cast<int>(trackFiles_.size()) ? trackFiles_[static_cast<size_t>(at)] : "";
    if (path != trackPath_ || (!path.empty() && trackAnswer_.state == TrackTempoAnswer::State::Waiting)) {
        if (path != trackPath_) trackTapped_ = false;
        trackPath_ = path;
        trackAnswer_ = path.empty() ? TrackTempoAnswer{} : trackTempos().lookup(path, true);
    }
    const bool playing = usable && events_ && events_->playing();
    if (playing && !trackWasPlaying_) trackTapped_ = false;
    trackWasPlaying_ = playing;

    TrackBeatReading reading;
    switch (trackAnswer_.state) {
    case TrackTempoAnswer::State::None: break;
    case TrackTempoAnswer::State::Waiting: reading.state = TrackBeatReading::State::Analysing; break;
    case TrackTempoAnswer::State::Failed: reading.state = TrackBeatReading::State::Unreadable; break;
    case TrackTempoAnswer::State::Ready:
        reading.state = trackAnswer_.tempo.clear() ? TrackBeatReading::State::Clear : TrackBeatReading::State::Unclear;
        reading.bpm = trackAnswer_.tempo.bpm;
        reading.confidence = trackAnswer_.tempo.confidence;
        break;
    }
    const bool drive = playing && reading.state == TrackBeatReading::State::Clear && !trackTapped_ && !midiClock_.running();
    if (drive) {
        // The song started at now - position; its beats lie on the analysed
        // grid from there. The beat nearest now anchors the clock, so the
        // clock's rounded tempo never drifts far from the track's own.
        const double now = static_cast<double>(scheduler_.nowMs());
        const double period = 60000.0 / trackAnswer_.tempo.bpm;
        const double first = now - static_cast<double>(player.songPositionMs()) + trackAnswer_.tempo.firstBeatMs;
        const double beat = first + std::round((now - first) / period) * period;
        bool relock = beat_.source() != BeatSource::Track || !beat_.hasTempo() ||
                      std::fabs(std::round(trackAnswer_.tempo.bpm * 100.0) / 100.0 - beat_.bpm()) > 1e-6;
        if (!relock) {
            const double phase = beat_.phaseAt(beat);
            relock = std::min(phase, 1.0 - phase) * beat_.beatMs() > kRelockMs;
        }
        if (relock) {
            beat_.follow(BeatSource::Track, trackAnswer_.tempo.bpm, beat, trackAnswer_.tempo.confidence);
            gridChanged = true;
        }
        reading.driving = true;
    } else if (beat_.source() == BeatSource::Track) {
        // Paused, stopped, unclear or taken over: the grid runs on at the
        // last tempo.
        beat_.sourceStopped(BeatSource::Track);
        gridChanged = true;
    }
    trackReading_ = reading;
    if (gridChanged) beatClockChanged();
    else if (!(reading == before)) showTrackBeat();
}

void Desk::showTrackBeat() {
    if (playdesk_) playdesk_->showTrackBeat(trackReading_);
}

}  // namespace tolmara
