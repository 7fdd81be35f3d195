// SPDX-License-Identifier: Apache-2.0
#include "program/MainFollower.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "desk/Desk.h"
#include "platform/Controls.h"
#include "program/CommandLine.h"
#include "remote/RemoteApi.h"

namespace tolmara {

using nlohmann::json;

// ---- applying the main desk's state -----------------------------------------

namespace {

// A key that is missing or holds something other than a number gives the fallback. Callers pass
// this desk's present value for it, so a field the main desk did not send changes nothing here.
int intAt(const json& j, const char* key, int fallback) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<int>() : fallback;
}

// Missing or not a boolean reads as false, so a flag left out of the state is taken as off, not as
// unchanged.
bool boolAt(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Gives a reference, so j must outlive the result unless the key is absent. In that case it is the
// static empty array, which is why a caller may pass a temporary json() to get "no entries".
const json& arrayAt(const json& j, const char* key) {
    static const json empty = json::array();
    const auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : empty;
}

// A value outside the fader's range is dropped, not clamped, and an equal one does not reach
// setValue.
void moveFader(Fader& f, int value) {
    if (value < f.min() || value > f.max() || f.value() == value) return;
    f.setValue(value);
}

// A step the main desk reported anew (a step number it sent before is
// stale by now: this desk has stepped on by itself since).
bool freshStep(const json& now, const json* before) {
    // The chaser counts too: step 2 of chaser 4 after step 2 of chaser 3 is a new place although
    // the number is the same. With no earlier state the step is fresh.
    return before == nullptr || !before->is_object() || before->value("step", -1) != now.value("step", -1) ||
           before->value("chaser", -1) != now.value("chaser", -1);
}

// The order matters: bank, then chaser, then running, then step, since the step is checked against
// the step count of the chaser selected by then. s refers to the desk's live state, so each
// comparison sees what the clicks before it did.
void followRunner(Desk& desk, const json& runner, const json* before) {
    if (!runner.is_object()) return;
    MainDesk& m = desk.mainDesk();
    ShowState& s = desk.state();
    // The runner plays the chaser selected in the programming boxes; the
    // buttons step the selection one at a time, each step bounded.
    const int bank = intAt(runner, "bank", s.curBank);
    const int chaser = intAt(runner, "chaser", s.curChaser);
    // The guard ends the loop when clicks do not bring the selection to the wanted bank, for
    // instance when the main desk names one this desk cannot reach.
    for (int guard = 0; guard < 8 && s.curBank != bank; ++guard) {
        (s.curBank < bank ? m.bankUpButton : m.bankDownButton).click();
    }
    for (int guard = 0; guard < 80 && s.curChaser != chaser; ++guard) {
        (s.curChaser < chaser ? m.chaserUpButton : m.chaserDownButton).click();
    }
    moveFader(m.speedFader, intAt(runner, "speed", m.speedFader.value()));
    const bool running = boolAt(runner, "running");
    // The button toggles, so it is pressed only when the two desks differ; a press on each state
    // would stop and start the chase in turn.
    if (running != (s.chaseRunning == 1)) m.playPauseButton.click();
    moveFader(m.stepLevelFader, intAt(runner, "step_level", m.stepLevelFader.value()));
    const int step = intAt(runner, "step", s.curStep);
    // Steps count from 1. A stale step, the present one, or one past the end of this chaser leaves
    // the runner where it is.
    if (freshStep(runner, before) && step != s.curStep && step >= 1 && step <= s.curStepCount) {
        // There is no button for a jump to a step, so the state, the box and the output are each
        // brought along here.
        s.curStep = static_cast<std::int16_t>(step);
        m.stepBox.setText(std::to_string(step));
        m.refreshChaseOutput();
    }
}

// main is the received state, mine this desk's own state taken before anything was changed, and
// before the state applied last, or null to take each player's step whatever it was.
void followPlaybackDesk(Desk& desk, PlaybackDesk& pd, const json& main, const json& mine, const json* before) {
    if (boolAt(main, "auto") != boolAt(mine, "auto")) pd.autoButton.click();
    moveFader(pd.autoTempoBar, intAt(main, "auto_tempo", pd.autoTempoBar.value()));
    // A preset sets players and submasters at once; what differs afterwards
    // is set one by one below.
    const int preset = intAt(main, "current_preset", 0);
    // The preset is pressed only when the main desk's number differs from this desk's; pressing it
    // for each state would set players and submasters back over and over. Presets count from 1, so
    // preset 1 is presetButtons[0], and 0 means none.
    if (preset >= 1 && preset <= kPresets && preset != intAt(mine, "current_preset", 0) && !pd.copyMode &&
        pd.presetMarked(preset - 1)) {
        pd.presetButtons[static_cast<size_t>(preset - 1)].click();
    }
    const json& players = arrayAt(main, "players");
    // Without an earlier state this is the static empty array, so pBefore below stays null for
    // each player.
    const json& playersBefore = before ? arrayAt(*before, "players") : arrayAt(json(), "players");
    // Bounded by both this desk's players and those the state lists; players left out of a short
    // list stay as they are.
    for (int k = 0; k < kBanks && k < static_cast<int>(players.size()); ++k) {
        const json& p = players[static_cast<size_t>(k)];
        const json* pBefore = before && k < static_cast<int>(playersBefore.size()) ? &playersBefore[static_cast<size_t>(k)] : nullptr;
        PlayerColumn& column = pd.players[static_cast<size_t>(k)];
        // A reference, so after the clicks below it shows which chaser the player really has.
        PlayerState& state = desk.state().players[static_cast<size_t>(k)];
        moveFader(column.speedBar, intAt(p, "speed", column.speedBar.value()));
        const int chaser = intAt(p, "chaser", state.chaser);
        if (chaser != state.chaser) {
            // Chaser 0 means the player is off. The others count from 1, so chaser 3 is
            // chaserButtons[2], and a number beyond the bank presses nothing.
            if (chaser == 0) column.offButton.click();
            else if (chaser >= 1 && chaser <= kChasersPerBank) column.chaserButtons[static_cast<size_t>(chaser - 1)].click();
        }
        // The step is set only once the player has the main desk's chaser. If the press did not
        // take, the step number would belong to another chaser.
        if (state.chaser == chaser && chaser != 0 && (before == nullptr || freshStep(p, pBefore))) {
            // Player 1 goes on with the main desk's crossfade where it was.
            const auto fade = p.find("fade");
            // A fade below 1.0 is a crossfade still under way: with step 5 and fade 0.4 the player
            // joins it at 0.4. Without a fade, or at 1.0, the step is shown outright.
            if (k == 0 && fade != p.end() && fade->is_number() && fade->get<double>() < 1.0) {
                pd.showCrossfade(intAt(p, "step", state.step), fade->get<double>());
            } else {
                pd.showStep(k, intAt(p, "step", state.step));
            }
        }
    }
    const json& subs = arrayAt(main, "submasters");
    for (int i = 0; i < kSubmasters && i < static_cast<int>(subs.size()); ++i) {
        Fader& f = pd.submasterFaders[static_cast<size_t>(i)];
        // The fader runs upside down: level 200 is fader value 55. The fallback is turned round as
        // well, so a missing level comes back as the fader's own value and nothing moves.
        moveFader(f, 255 - intAt(subs[static_cast<size_t>(i)], "level", 255 - f.value()));
    }
    // Upside down again, over 100: a master of 80 is fader value 20.
    moveFader(pd.masterFader, 100 - intAt(main, "master", 100 - pd.masterFader.value()));
    // The sync time has its fader on the events panel, so it is followed only while that panel is
    // open here.
    if (EventsPanel* events = desk.eventsIfOpen()) {
        moveFader(events->syncTimeBar, intAt(main, "sync_ms", events->syncTimeBar.value()));
    }
}

}  // namespace

// A state without a music object gives the defaults of Main. "stopped" still counts as found; a
// status other than "playing" or "stopped" does not. The song number is held at 1 or more, and a
// position that is not a number reads as 0.
FollowedMusic::Main mainMusicOf(const json& state) {
    FollowedMusic::Main main;
    const auto it = state.find("music");
    if (it == state.end() || !it->is_object()) return main;
    const json& music = *it;
    const std::string status = music.value("state", std::string("not found"));
    main.found = status == "playing" || status == "stopped";
    main.playing = status == "playing";
    main.song = std::max(1, intAt(music, "song", 1));
    const auto position = music.find("position_ms");
    main.positionMs = position != music.end() && position->is_number() ? position->get<long long>() : 0;
    // With its sync off the main desk's events list reads no place: its
    // last one is stale.
    main.positionLive = intAt(state, "sync_ms", 0) > 0;
    return main;
}

// Compares the main desk's state with this desk's and presses or moves only what differs, so
// applying the same state again is mostly without effect. The programming side comes first, then
// the playback desk if the main desk has it open.
void applyMainDeskState(Desk& desk, const json& state, const json* before) {
    if (!state.is_object() || desk.ended()) return;
    // Held until the end, so that the presses and moves below run as one handler. Callers check
    // HandlerGate::busy() first, as applyMirror does.
    HandlerGate::Scope handler;
    const json mine = remoteState(desk);
    if (const auto it = state.find("main_desk"); it != state.end() && it->is_object()) {
        const json& faders = arrayAt(*it, "faders");
        MainDesk& m = desk.mainDesk();
        for (int c = 0; c < kChannels && c < static_cast<int>(faders.size()); ++c) {
            // An entry that is not a number is passed over without shifting the rest, since the
            // index is the channel. Levels are turned round here too: level 255 is fader value 0.
            if (faders[static_cast<size_t>(c)].is_number()) {
                moveFader(m.channelFaders[static_cast<size_t>(c)], 255 - faders[static_cast<size_t>(c)].get<int>());
            }
        }
        // Stays null when the earlier state had no runner, and the runner's step then counts as
        // fresh.
        const json* runnerBefore = nullptr;
        if (before && before->is_object() && before->contains("main_desk") && (*before)["main_desk"].is_object() &&
            (*before)["main_desk"].contains("runner")) {
            runnerBefore = &(*before)["main_desk"]["runner"];
        }
        // A missing runner becomes a null json, which followRunner ignores.
        followRunner(desk, it->value("runner", json()), before ? runnerBefore : nullptr);
    }
    if (boolAt(state, "playdesk_open")) followPlaybackDesk(desk, desk.playdesk(), state, mine, before);
}

// ---- the link -----------------------------------------------------------------

namespace {

std::string clockNow() { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")).toStdString(); }

}  // namespace

// Sets up the timers and their handlers but sends nothing; start() makes the first request. The
// network manager is a child of this object and goes with it.
MainFollower::MainFollower(Desk& desk, FollowTarget target, FollowedMusic* music, QObject* parent)
    : QObject(parent), desk_(desk), target_(std::move(target)), music_(music) {
    http_ = new QNetworkAccessManager(this);
    if (music_) music_->onProblem = [this](const std::string& text) { say(text); };
    editsTimer_.setSingleShot(true);
    connect(&editsTimer_, &QTimer::timeout, this, [this] {
        // Without a socket there is no need to fetch here, because the way back to the main desk
        // fetches the show anyway.
        if (link_ == Link::TakenOver || refetching_ || !socket_) return;
        say("the main desk's show was edited; fetching it again");
        fetchShow();
    });
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { attempt(); });
    pingTimer_.setInterval(kPingMs);
    connect(&pingTimer_, &QTimer::timeout, this, [this] {
        if (!socket_) return;
        // Checked once per ping, so a silent main desk is noticed between about 3 and 4 seconds
        // after it was last heard. The abort ends in onSocketGone, the same path as a closed
        // connection, which clears socket_; hence the return before the ping.
        if (heard_.isValid() && heard_.elapsed() > kSilenceMs) {
            socket_->abort();
            return;
        }
        socket_->ping();
    });
}

MainFollower::~MainFollower() {
    if (socket_) {
        // Disconnected first, or the abort would call onSocketGone on an object that is being
        // destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

void MainFollower::start() {
    BackupBanner& b = desk_.backupBanner();
    b.shown = true;
    b.following = true;
    b.takeOverButton.onClick = [this] { takeOver(); };
    setBanner("connecting");
    say("a backup desk, following the main desk at " + target_.text());
    attempt();
}

void MainFollower::setBanner(const std::string& state) {
    desk_.backupBanner().text.setText("BACKUP, following " + target_.text() + ": " + state);
}

void MainFollower::say(const std::string& line) {
    std::fprintf(stderr, "tolmara: backup: %s\n", line.c_str());
    std::fflush(stderr);
}

QNetworkReply* MainFollower::get(const char* path) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QString::fromStdString(target_.host));
    url.setPort(target_.port);
    url.setPath(QString::fromLatin1(path));
    QNetworkRequest request(url);
    if (!target_.key.empty()) request.setRawHeader("X-Tolmara-Key", QByteArray::fromStdString(target_.key));
    // A request that makes no progress for 5 seconds is aborted and comes back through finished
    // like any other failure, so the retry goes on.
    request.setTransferTimeout(5000);
    // A redirect is not followed, so the key header goes to this host alone; replyProblem then
    // reports the 3xx status as a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return http_->get(request);
}

// One try runs in a chain: state, version check, show, load, then the WebSocket. A failure along
// the chain ends in failed(), which starts the timer for the next try from the top.
void MainFollower::attempt() {
    if (link_ == Link::TakenOver) return;
    QNetworkReply* reply = get("/api/state");
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        onStateReply(reply);
    });
}

void MainFollower::failed(const std::string& why) {
    // The same text is said once however often the retry meets it. Clearing problem_ makes the
    // next failure be said even if its text is the same.
    if (why != problem_) {
        problem_ = why;
        say(why + (link_ == Link::Lost ? "; playing on from the main desk's last state, trying again"
                                       : "; trying again"));
    }
    // Why it is not back yet is on standard error; the banner stays short.
    if (link_ == Link::Lost) setBanner("main lost since " + lostSince_ + ", playing on");
    else setBanner("not following yet: " + why);
    retryTimer_.start(kRetryMs);
}

namespace {

// Why a reply from the main desk is no good; empty when it is.
std::string replyProblem(QNetworkReply* reply, const std::string& where) {
    // 0 when no HTTP answer came at all. Qt reports a 401 or 429 as an error too, so the status is
    // looked at before error().
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 401) return "the main desk at " + where + " refused the pass key";
    if (status == 429) return "the main desk at " + where + " refuses keys for a while after wrong ones";
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        return "the main desk at " + where + " does not answer (" + reply->errorString().toStdString() + ")";
    }
    if (status != 200) return "the main desk at " + where + " answered " + std::to_string(status);
    return {};
}

}  // namespace

void MainFollower::onStateReply(QNetworkReply* reply) {
    if (link_ == Link::TakenOver) return;
    const std::string where = target_.text();
    if (std::string why = replyProblem(reply, where); !why.empty()) return failed(why);
    const QByteArray body = reply->readAll();
    // With exceptions off, a body that is not JSON gives a discarded value, which is_object()
    // below turns down.
    const json state = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!state.is_object() || !state.contains("players")) return failed(where + " is not a desk's remote control");
    const auto version = state.find("version");
    const std::string theirs = version != state.end() && version->is_string() ? version->get<std::string>() : "an older version";
    // The versions must be equal, not just compatible. A missing version becomes text that matches
    // none, so such a desk is refused as well.
    if (theirs != remoteDeskVersion()) {
        return failed("the main desk at " + where + " runs " + theirs + ", this backup " + remoteDeskVersion() +
                      ": a backup follows a main desk of its own version");
    }
    // Set before fetchShow, which reads the show's counters from it.
    mirror_ = state;
    haveMirror_ = true;
    fetchShow();
}

void MainFollower::fetchShow() {
    // While this is set onMessage keeps the mirror up to date but neither applies it nor asks for
    // the show a second time.
    refetching_ = true;
    editsTimer_.stop();
    // What the main desk had done when the show was asked for: a load, save
    // or edit there after this one fetches it again.
    const json show = mirror_.is_object() ? mirror_.value("show", json::object()) : json::object();
    // Example: asked for at changes 4, and the main desk loads another show before the reply is
    // here. The loaded count becomes 4, the next state says 5, and the show is fetched again.
    fetchedShowChanges_ = show.is_object() ? show.value("changes", std::uint64_t{0}) : 0;
    fetchedShowEdits_ = show.is_object() ? show.value("edits", std::uint64_t{0}) : 0;
    QNetworkReply* reply = get("/api/show");
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        onShowReply(reply);
    });
}

void MainFollower::onShowReply(QNetworkReply* reply) {
    if (link_ == Link::TakenOver) return;
    // Cleared before the checks, so a failed fetch does not keep later states from being applied.
    refetching_ = false;
    if (std::string why = replyProblem(reply, target_.text()); !why.empty()) {
        // An open socket is given up as well, so the retry starts from the state request and
        // onShowReply opens a new one.
        if (socket_) socket_->abort();
        return failed(why);
    }
    QTemporaryFile file;
    const QByteArray bytes = reply->readAll();
    // The loader takes a path, so the bytes must be flushed to the file before it reads them. The
    // file is removed when it goes out of scope.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        return failed("the main desk's show could not be kept in a temporary file");
    }
    loadedShowChanges_ = fetchedShowChanges_;
    loadedShowEdits_ = fetchedShowEdits_;
    const std::string name = mirror_.value("show", json::object()).value("name", std::string());
    std::vector<std::string> messages;
    // A busy handler counts as a failed load, and the retry fetches the show again. The name comes
    // from the mirror because the temporary file's own name means nothing to the operator.
    const bool loaded = !HandlerGate::busy() && desk_.loadShowQuietly(file.fileName().toStdString(), name, messages);
    // The main desk's operator has seen these; here they are only noted.
    for (const std::string& m : messages) say("loading the main desk's show: " + m);
    if (!loaded) {
        if (socket_) socket_->abort();
        return failed("the main desk's show could not be loaded here");
    }
    // Loading put this desk at the start of the show, so the next apply has no earlier state and
    // takes each step from the main desk.
    haveApplied_ = false;
    applyMirror();
    // After a refetch for edits the socket is still open and is kept.
    if (!socket_) openSocket();
}

void MainFollower::openSocket() {
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Handlers are connected before open(), so no signal is missed. Silence is measured from the
    // moment of connection.
    connect(socket_, &QWebSocket::connected, this, [this] {
        heard_.start();
        pingTimer_.start();
    });
    connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) { onMessage(text); });
    connect(socket_, &QWebSocket::pong, this, [this] { heard_.start(); });
    connect(socket_, &QWebSocket::disconnected, this, [this] { onSocketGone(); });
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(QString::fromStdString(target_.host));
    url.setPort(target_.port);
    url.setPath(QStringLiteral("/api/ws"));
    // The key goes with the upgrade, in a header.
    QNetworkRequest request(url);
    if (!target_.key.empty()) request.setRawHeader("X-Tolmara-Key", QByteArray::fromStdString(target_.key));
    socket_->open(request);
}

void MainFollower::onMessage(const QString& text) {
    if (link_ == Link::TakenOver) return;
    // Any text counts as a sign of life, even one that is not understood below.
    heard_.start();
    const json message = json::parse(text.toStdString(), nullptr, false);
    if (!message.is_object()) return;
    const std::string type = message.value("type", std::string());
    if (type == "state" && message.contains("state")) {
        mirror_ = message["state"];
    } else if (type == "patch" && message.contains("patch") && haveMirror_) {
        // A patch holds changes only, so it needs a mirror to go onto.
        applyStatePatch(mirror_, message["patch"]);
    } else {
        if (message.contains("error") && message["error"].is_string()) {
            // Cleared so that failed() says the message even if it repeats the last problem.
            problem_.clear();
            failed("the main desk at " + target_.text() + " says: " + message["error"].get<std::string>());
        }
        return;
    }
    haveMirror_ = true;
    // The first state over the socket, not the connection itself, makes the link Following.
    if (link_ != Link::Following) {
        if (link_ == Link::Lost) say("the main desk at " + target_.text() + " is back; following it again");
        else say("following the main desk at " + target_.text());
        link_ = Link::Following;
        problem_.clear();
        retryTimer_.stop();
        setBanner("following");
    }
    if (refetching_) return;
    const json show = mirror_.value("show", json::object());
    const std::uint64_t changes = show.is_object() ? show.value("changes", std::uint64_t{0}) : 0;
    // Returns without applying: the state now belongs to a show this desk has not loaded yet.
    if (changes != loadedShowChanges_) {
        say("the main desk loaded or saved a show; fetching it again");
        fetchShow();
        return;
    }
    // Chasers, presets and names programmed on the main desk: fetched once
    // the programmer pauses, the live state followed meanwhile.
    const std::uint64_t edits = show.is_object() ? show.value("edits", std::uint64_t{0}) : 0;
    // Example: edits go from 5 to 7, and the timer is set for 300 ms. An 8 that comes 200 ms later
    // starts it again, while a state still saying 8 does not. After 2000 ms of waiting new edits
    // no longer put it off.
    if (edits != loadedShowEdits_ && (!editsTimer_.isActive() || edits != pendingEdits_)) {
        if (!editsTimer_.isActive()) editsWaiting_.start();
        pendingEdits_ = edits;
        // Edits that never pause are fetched at least this often.
        if (!editsTimer_.isActive() || editsWaiting_.elapsed() < kEditsMaxWaitMs) editsTimer_.start(kEditsSettleMs);
    }
    applyMirror();
}

void MainFollower::applyMirror() {
    // A dialog of this desk holds its handlers; the next state comes soon.
    if (!haveMirror_ || HandlerGate::busy()) return;
    applyMainDeskState(desk_, mirror_, haveApplied_ ? &applied_ : nullptr);
    if (music_) music_->follow(mainMusicOf(mirror_));
    // Kept only after a real apply. When a busy handler made this return early, a step reported
    // meanwhile still differs from applied_ and is taken next time.
    applied_ = mirror_;
    haveApplied_ = true;
    ++statesApplied_;
    emit stateApplied();
}

void MainFollower::onSocketGone() {
    pingTimer_.stop();
    if (socket_) {
        // deleteLater, since this runs inside the socket's own signal.
        socket_->deleteLater();
        socket_ = nullptr;
    }
    if (link_ == Link::TakenOver) return;
    if (link_ == Link::Following) {
        // Set only on leaving Following, so lostSince_ keeps the time of the loss through the
        // failed tries that follow.
        link_ = Link::Lost;
        lostSince_ = clockNow();
        problem_.clear();
        say("the main desk at " + target_.text() + " is gone (since " + lostSince_ +
            "); playing on from its last state and trying to reach it again");
        setBanner("main lost since " + lostSince_ + ", playing on");
        retryTimer_.start(kRetryMs);
        return;
    }
    // Closed before following began. If the retry is already running, the reason has been given;
    // otherwise the known problem is passed on without being said twice.
    if (!retryTimer_.isActive()) failed(problem_.empty() ? "the main desk's WebSocket closed" : problem_);
}

int MainFollower::mainPriority() const {
    // "OLA universe 1, priority 100": the main desk's status line.
    const json output = mirror_.is_object() ? mirror_.value("output", json::object()) : json::object();
    const std::string target = output.is_object() ? output.value("target", std::string()) : std::string();
    const auto at = target.rfind(", priority ");
    if (at == std::string::npos) return -1;
    // The 11 is the length of ", priority ", so "OLA universe 1, priority 100" gives 100.
    return std::atoi(target.c_str() + at + 11);
}

void MainFollower::takeOver() {
    if (link_ == Link::TakenOver) return;
    // Set before anything else: replies still on their way see it and return without touching the
    // desk.
    link_ = Link::TakenOver;
    retryTimer_.stop();
    editsTimer_.stop();
    pingTimer_.stop();
    if (socket_) {
        // Keeps the abort from reaching onSocketGone.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    BackupBanner& b = desk_.backupBanner();
    b.following = false;
    setBanner("taken over at " + clockNow() + ", this desk plays the show");
    // The priority comes from the last state received, and is -1 if that did not tell it.
    if (onTakeOver) onTakeOver(mainPriority());
    say("taken over: this desk no longer follows " + target_.text() + " and plays the show itself");
}

}  // namespace tolmara
