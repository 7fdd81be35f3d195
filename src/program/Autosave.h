// SPDX-License-Identifier: Apache-2.0
// Keeps the show safe from a crash, a power cut or a killed process. While
// the desk holds changes that are in no file, they are written at most once
// a minute to the autosave file, and the next start offers them back.
//
// The minute's tick only copies the show (about a megabyte). A writer thread
// encodes the copy, compares its bytes with the show last loaded or saved
// and with what is already in the autosave file, and writes the file
// atomically only when it holds something new. The player clock and the
// transmitter never wait for it.
//
// Beside the file, autosave.name holds the show's own file name (what the
// desk's caption shows, "untitled" for a show never saved), so that the
// restore offer names the show and a restored show saves where it went
// before. The show file itself stays a plain show file; an autosave without
// the name beside it (from an older desk) restores as before, unnamed.
//
// An autosave file found at start belongs to the run that did not end
// cleanly. Nothing is written over it until offerRestore(), restore() or
// keepEarlierAside() has dealt with it: every run keeps its own changes,
// and an earlier run's file it does not offer is kept aside, not lost.
#pragma once

#include <array>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Timer.h"
#include "showfile/ShowFile.h"

namespace tolmara {

class Desk;

class Autosave {
public:
    static constexpr int kIntervalMs = 60000;

    // Takes the desk's show as it is now as having no unsaved changes, and
    // follows the desk's loads and saves from here on.
    Autosave(Desk& desk, Scheduler& scheduler, std::string path, int intervalMs = kIntervalMs);
    ~Autosave();
    Autosave(const Autosave&) = delete;
    Autosave& operator=(const Autosave&) = delete;

    // $XDG_STATE_HOME/tolmara/autosave.sld, else ~/.local/state/tolmara/
    // autosave.sld; empty when neither folder is known.
    static std::string defaultPath(const char* xdgStateHome, const char* home);
    // The file beside an autosave (or a kept one) that names its show:
    // autosave.sld -> autosave.name.
    static std::string namePathFor(const std::string& autosavePath);
    const std::string& path() const { return path_; }
    bool fileExists() const;
    // The show's file name kept beside the autosave file; empty when there
    // is none (an older desk's autosave) or it cannot be read.
    std::string savedShowName() const;

    // At start: when an autosave file is there, asks "Restore "<show>" from
    // <time>?", and says how many older ones are kept aside beside it. Yes
    // loads it as Load show does, under the show's own file name; No (or a
    // file that does not load) keeps it aside as autosave-<time>.sld and
    // says so. A question closed by the program's end (see programEnding)
    // was not answered: the file stays where it is, to be offered at the
    // next start.
    void offerRestore();
    // At start, for a run that offers no restore (a show named on the
    // command line, or no one there to answer): an earlier run's file is
    // kept aside as autosave-<time>.sld, said in one message, and this run
    // then autosaves its own changes as usual.
    void keepEarlierAside();
    // The program is being stopped (a signal): a box still open is closed
    // without an answer.
    void programEnding() { ending_ = true; }
    // Loads the autosave file without asking, under the show's own file
    // name; true when the whole show was taken over. A file that does not
    // load is kept aside, and that is said.
    bool restore();
    // --restore: restore(), and one message saying which show came back
    // from when, or that there was none.
    bool restoreAtStart();
    // Writes now, and waits for it, when the show holds unsaved changes.
    void flushNow();
    // The program ends cleanly: nothing more is written and the file goes.
    void discard();
    // Waits until the writer has dealt with every copy handed to it.
    void waitIdle();

    // The file's modification time as "2026-12-15 10:41:07" (local time),
    // or empty when it cannot be read.
    std::string fileTime() const;

private:
    enum class JobKind { Baseline, Write, Restored };
    struct Job {
        JobKind kind = JobKind::Write;
        ShowFileData show;
        std::string showName;
    };

    void tick();
    ShowFileData snapshot();
    void enqueue(JobKind kind);
    void run();
    void handle(Job& job);
    void removeFile();
    bool isShowsOwnFile(const std::string& showName) const;
    // Renames the file to autosave-<time>.sld (and its name file along);
    // the new name, or empty when it stays where it is (said in a message).
    std::string keepAside();
    void writeName(const std::string& showName);
    void removeName();
    int olderFilesKept() const;
    void report(const std::string& what);

    Desk& desk_;
    std::string path_;
    // The desk's change count at the last copy handed to the writer.
    std::uint64_t copiedChange_ = ~std::uint64_t{0};
    Timer timer_;
    // A file left by an earlier run, not yet restored or kept aside.
    bool held_ = false;
    bool restoring_ = false;
    bool ending_ = false;
    bool discarded_ = false;
    // The names of the playback desk when it was last open.
    bool namesSeen_ = false;
    std::array<std::string, kSubmasters> submasterNames_;
    std::array<std::string, kBanks * kChasersPerBank> chaserNames_;

    // Shared with the writer thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool quit_ = false;
    bool dropJobs_ = false;

    // The writer thread's own.
    std::string baseline_;              // the show last loaded or saved
    std::optional<std::string> onDisk_;  // what this run's autosave file holds
    std::optional<std::string> nameOnDisk_;  // what its name file holds
    std::string lastReport_;

    std::thread worker_;
};

}  // namespace tolmara
