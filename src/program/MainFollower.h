// SPDX-License-Identifier: Apache-2.0
// A backup desk's link to its main desk (--follow [KEY@]HOST:PORT): it
// fetches the main desk's show over its remote control, loads it, and then
// plays what the main desk plays from the main desk's WebSocket state. Both
// desks send their frames to the same OLA universe, the backup at a lower
// priority, so the backup's frames reach the stage only once the main
// desk's stop.
//
// While it follows, the backup's own controls do not act; TAKE OVER (the
// banner's button, or {"take_over": true}) makes it a main desk for good.
// When the main desk goes away the backup plays on from the last state it
// had, says so on its banner and on standard error, and tries again every
// kRetryMs; once the main desk answers again it fetches the show afresh and
// follows it again. It never takes over by itself, and never hands back.
//
// The pass key goes in a request header (the WebSocket's upgrade's too),
// never in an address, and is never written anywhere.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <nlohmann/json.hpp>
#include <functional>
#include <string>

#include "program/CommandLine.h"
#include "program/FollowedMusic.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace tolmara {

class Desk;

// Plays the main desk's state on a desk that has its show: what a backup
// does with each state it receives. Presses the desk's own buttons and
// moves its own faders as the operator would. A player's or the runner's
// step is taken only when it differs from the one in `before` (the state
// applied last; null: take every step): the backup steps on by itself in
// between, and an old step number would set it back.
void applyMainDeskState(Desk& desk, const nlohmann::json& state, const nlohmann::json* before = nullptr);
// The main desk's music as a state gives it.
FollowedMusic::Main mainMusicOf(const nlohmann::json& state);

class MainFollower : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 1000;
    // A main desk that says nothing (not even to a ping) for this long is
    // taken as gone, as a closed connection is.
    static constexpr int kSilenceMs = 3000;
    static constexpr int kPingMs = 1000;
    // Edits to the main desk's show are fetched once none has come for this
    // long (a programmer typing a chaser makes many).
    static constexpr int kEditsSettleMs = 300;
    static constexpr int kEditsMaxWaitMs = 2000;

    enum class Link { Connecting, Following, Lost, TakenOver };

    // music: the desk's player on a backup (null: the music is not followed).
    MainFollower(Desk& desk, FollowTarget target, FollowedMusic* music = nullptr, QObject* parent = nullptr);
    ~MainFollower() override;

    // Shows the banner and starts following.
    void start();
    Link link() const { return link_; }
    // The last problem met (for the banner, standard error and tests).
    const std::string& problem() const { return problem_; }
    // States applied so far (measurements).
    long long statesApplied() const { return statesApplied_; }
    // The source priority the main desk's frames go at, as its state says
    // (-1 when not known).
    int mainPriority() const;

    // Called when the operator takes over, with mainPriority(): the program
    // puts this desk's frames above the main desk's.
    std::function<void(int mainPriority)> onTakeOver;

signals:
    void stateApplied();

private:
    void attempt();
    void onStateReply(QNetworkReply* reply);
    void fetchShow();
    void onShowReply(QNetworkReply* reply);
    void openSocket();
    void onMessage(const QString& text);
    void onSocketGone();
    void applyMirror();
    void takeOver();
    // Something went wrong before following: said once per kind, tried again.
    void failed(const std::string& why);
    void setBanner(const std::string& state);
    void say(const std::string& line);
    QNetworkReply* get(const char* path);

    Desk& desk_;
    FollowTarget target_;
    Link link_ = Link::Connecting;
    QNetworkAccessManager* http_ = nullptr;
    QWebSocket* socket_ = nullptr;
    QTimer retryTimer_;
    QTimer pingTimer_;
    QElapsedTimer heard_;
    nlohmann::json mirror_;
    bool haveMirror_ = false;
    nlohmann::json applied_;  // the state applied last
    bool haveApplied_ = false;
    FollowedMusic* music_ = nullptr;
    QTimer editsTimer_;
    QElapsedTimer editsWaiting_;
    std::uint64_t loadedShowChanges_ = 0;
    std::uint64_t loadedShowEdits_ = 0;
    std::uint64_t fetchedShowChanges_ = 0;
    std::uint64_t fetchedShowEdits_ = 0;
    std::uint64_t pendingEdits_ = 0;
    bool refetching_ = false;
    std::string problem_;
    std::string lostSince_;
    long long statesApplied_ = 0;
};

}  // namespace tolmara
