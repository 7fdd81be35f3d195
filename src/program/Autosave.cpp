// SPDX-License-Identifier: Apache-2.0
#include "program/Autosave.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "desk/Desk.h"
#include "platform/AtomicSave.h"
#include "platform/RegularFile.h"

namespace tolmara {

namespace {

// Makes the folder and any missing parents, each private to the user.
void makeFolders(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw FileError("Cannot create the folder " + part + ": " + std::strerror(errno));
        }
    }
}

// A file's modification time, local, in the given strftime format.
std::string modificationTime(const std::string& path, const char* format) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    std::tm local{};
    const std::time_t t = st.st_mtime;
    if (!localtime_r(&t, &local)) return {};
    char text[64];
    if (std::strftime(text, sizeof text, format, &local) == 0) return {};
    return text;
}

// Writes a file only the user may read (it names the user's show files):
// made private first, so that the atomic save keeps that mode.
void savePrivately(const std::string& path, std::string_view bytes) {
    bool created = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        created = true;
        ::close(fd);
    }
    try {
        saveFileAtomically(path, bytes);
    } catch (const FileError&) {
        if (created) ::unlink(path.c_str());
        throw;
    }
}

// How a message names the show: "Club night" for /shows/Club night.sld,
// "the untitled show" for one never saved, "the show" when the name is not
// known.
std::string showPhrase(const std::string& showName) {
    if (showName.empty()) return "the show";
    if (showName == "untitled") return "the untitled show";
    std::string name = showName.substr(showName.find_last_of('/') + 1);
    if (name.size() > 4) {
        std::string ending = name.substr(name.size() - 4);
        for (char& c : ending) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (ending == ".sld") name.resize(name.size() - 4);
    }
    return "\"" + name + "\"";
}

}  // namespace

std::string Autosave::namePathFor(const std::string& autosavePath) {
    const std::string stem = autosavePath.ends_with(".sld") ? autosavePath.substr(0, autosavePath.size() - 4) : autosavePath;
    return stem + ".name";
}

std::string Autosave::savedShowName() const {
    if (path_.empty()) return {};
    std::string name;
    try {
        name = readRegularFile(namePathFor(path_), 64 * 1024);
    } catch (const FileError&) {
        return {};
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string Autosave::defaultPath(const char* xdgStateHome, const char* home) {
    if (xdgStateHome && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/tolmara/autosave.sld";
    if (home && home[0] == '/') return std::string(home) + "/.local/state/tolmara/autosave.sld";
    return {};
}

Autosave::Autosave(Desk& desk, Scheduler& scheduler, std::string path, int intervalMs)
    : desk_(desk), path_(std::move(path)) {
    held_ = fileExists();
    worker_ = std::thread([this] { run(); });
    if (path_.empty()) return;
    enqueue(JobKind::Baseline);
    desk_.onShowMatchesFile = [this] {
        if (!restoring_ && !discarded_) enqueue(JobKind::Baseline);
    };
    timer_.onTick = [this] { tick(); };
    timer_.setInterval(intervalMs);
    timer_.attach(&scheduler);
}

Autosave::~Autosave() {
    if (!path_.empty()) desk_.onShowMatchesFile = nullptr;
    timer_.setEnabled(false);
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool Autosave::fileExists() const {
    struct stat st {};
    return !path_.empty() && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Autosave::fileTime() const { return modificationTime(path_, "%Y-%m-%d %H:%M:%S"); }

// ---- the event thread's side ----

void Autosave::tick() {
    if (held_ || discarded_) return;
    // A change made outside any handler is counted now; without a change
    // since the last copy there is nothing new to write.
    desk_.takeUndoStep();
    if (desk_.changeCount() == copiedChange_) return;
    enqueue(JobKind::Write);
}

ShowFileData Autosave::snapshot() {
    ShowFileData show = desk_.showFileData();
    // While the playback desk is closed its names are kept as last seen.
    if (desk_.playdeskIfOpen()) {
        submasterNames_ = show.submasterNames;
        chaserNames_ = show.chaserNames;
        namesSeen_ = true;
    } else if (namesSeen_) {
        show.submasterNames = submasterNames_;
        show.chaserNames = chaserNames_;
    }
    return show;
}

void Autosave::enqueue(JobKind kind) {
    copiedChange_ = desk_.changeCount();
    Job job{kind, snapshot(), desk_.state().showName};
    {
        std::lock_guard lock(mutex_);
        // A newer copy makes a write still waiting pointless.
        if (kind == JobKind::Write && !jobs_.empty() && jobs_.back().kind == JobKind::Write) {
            jobs_.back() = std::move(job);
        } else {
            jobs_.push_back(std::move(job));
        }
    }
    wake_.notify_one();
}

void Autosave::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void Autosave::flushNow() {
    if (!path_.empty() && !held_ && !discarded_) enqueue(JobKind::Write);
    waitIdle();
}

void Autosave::discard() {
    timer_.setEnabled(false);
    discarded_ = true;
    {
        std::lock_guard lock(mutex_);
        jobs_.clear();
    }
    waitIdle();
    // A file an earlier run left, never dealt with, is that run's show: it stays.
    if (path_.empty() || held_ || isShowsOwnFile(desk_.state().showName)) return;
    ::unlink(path_.c_str());
    removeName();
}

void Autosave::offerRestore() {
    if (!fileExists()) {
        held_ = false;
        return;
    }
    std::string question = "Restore " + showPhrase(savedShowName()) + " from " + fileTime() + "?";
    // Files kept aside earlier (by a No, or by a run that offered nothing)
    // are named, so the operator knows they are there.
    if (const int older = olderFilesKept(); older > 0) {
        question += "\r" + std::to_string(older) + (older == 1 ? " older autosave is" : " older autosaves are") +
                    " kept in " + folderOf(path_) + " (autosave-<time>.sld).";
    }
    const MsgResult answer =
        desk_.dialogs().messageBox({question, kAppName, MsgButtons::YesNo, MsgIcon::Question, 0});
    // Held, the file is neither written over nor removed by this run.
    if (ending_) return;
    if (answer == MsgResult::Yes) {
        restore();
        return;
    }
    const std::string kept = keepAside();
    if (kept.empty()) return;
    desk_.dialogs().messageBox(
        {"The autosaved show is kept as " + kept + ".", "Autosave", MsgButtons::Ok, MsgIcon::Information, 0});
}

void Autosave::keepEarlierAside() {
    if (!fileExists()) {
        held_ = false;
        return;
    }
    const std::string when = fileTime();
    const std::string kept = keepAside();
    if (kept.empty()) return;
    desk_.dialogs().messageBox({"An earlier run's unsaved show, from " + when + ", is kept as " + kept + ".",
                                "Autosave", MsgButtons::Ok, MsgIcon::Information, 0});
}

bool Autosave::restore() {
    if (!fileExists()) {
        held_ = false;
        return false;
    }
    // The show takes its own file name back, so that Save Show goes where it
    // went before; an autosave without one keeps the name the desk has, and
    // Save Show then asks where it goes rather than offering the autosave
    // file itself.
    const std::string name = savedShowName();
    restoring_ = true;
    const bool loaded = desk_.loadShowFrom(path_, name.empty() ? desk_.state().showName : name);
    restoring_ = false;
    if (!loaded) {
        const std::string kept = keepAside();
        if (!kept.empty()) {
            desk_.dialogs().messageBox({"The autosaved show could not be restored; it is kept as " + kept + ".",
                                        "Autosave", MsgButtons::Ok, MsgIcon::Warning, 0});
        }
        return false;
    }
    // The file holds the show now on the desk, and stays until that show is
    // saved or the program ends cleanly.
    held_ = false;
    // Its changes are in no show file: the history starts from it, marked unsaved.
    desk_.startUndoHistoryHere();
    desk_.markContentUnsaved();
    enqueue(JobKind::Restored);
    return true;
}

bool Autosave::restoreAtStart() {
    if (!fileExists()) {
        held_ = false;
        desk_.dialogs().messageBox({"There is no autosaved show to restore (" + path_ + ").", "Autosave",
                                    MsgButtons::Ok, MsgIcon::Information, 0});
        return false;
    }
    const std::string phrase = showPhrase(savedShowName());
    const std::string when = fileTime();
    if (!restore()) return false;
    desk_.dialogs().messageBox({"Restored " + phrase + " from " + when + ", autosaved in " + path_ + ".", "Autosave",
                                MsgButtons::Ok, MsgIcon::Information, 0});
    return true;
}

std::string Autosave::keepAside() {
    std::string stamp = modificationTime(path_, "%Y-%m-%dT%H-%M-%S");
    if (stamp.empty()) stamp = "unknown";
    const std::string stem = folderOf(path_) + "/autosave-" + stamp;
    std::string target = stem + ".sld";
    int err = 0;
    for (int n = 1; n < 1000; ++n) {
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            err = 0;
            break;
        }
        err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // A file system without no-replace renames.
            struct stat st {};
            if (::stat(target.c_str(), &st) == 0) {
                err = EEXIST;
            } else if (::rename(path_.c_str(), target.c_str()) == 0) {
                err = 0;
                break;
            } else {
                err = errno;
            }
        }
        if (err != EEXIST) break;
        target = stem + "-" + std::to_string(n) + ".sld";
    }
    if (err != 0) {
        // Nothing is written over it while it is still there.
        desk_.dialogs().messageBox({"The autosaved show could not be kept aside as " + target + ": " +
                                        std::strerror(err) + "\rIt stays as " + path_ + ".",
                                    kAppName, MsgButtons::Ok, MsgIcon::Warning, 0});
        return {};
    }
    held_ = false;
    // The show's name goes along; one that cannot follow is dropped, so that
    // it never names a later autosave.
    const std::string name = namePathFor(path_);
    if (::rename(name.c_str(), namePathFor(target).c_str()) != 0 && errno != ENOENT) ::unlink(name.c_str());
    return target;
}

int Autosave::olderFilesKept() const {
    int count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folderOf(path_), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.size() > 13 && name.starts_with("autosave-") && name.ends_with(".sld") &&
            it->is_regular_file(typeError)) {
            ++count;
        }
    }
    return count;
}

bool Autosave::isShowsOwnFile(const std::string& showName) const {
    struct stat a {}, b {};
    return ::stat(showName.c_str(), &a) == 0 && ::stat(path_.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// ---- the writer thread ----

void Autosave::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        handle(job);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
    }
}

void Autosave::handle(Job& job) {
    std::string bytes;
    try {
        bytes = encodeShowV4(job.show);
    } catch (const FileError& e) {
        report(std::string("the show cannot be autosaved: ") + e.what());
        return;
    }
    switch (job.kind) {
    case JobKind::Baseline:
        // Loaded or saved: no unsaved changes, so this run's autosave has
        // nothing the show's file lacks.
        baseline_ = std::move(bytes);
        if (onDisk_ && !isShowsOwnFile(job.showName)) removeFile();
        onDisk_.reset();
        break;
    case JobKind::Restored:
        onDisk_ = std::move(bytes);
        // The name beside it is the earlier run's: written again with the next change.
        nameOnDisk_.reset();
        break;
    case JobKind::Write:
        if (bytes == baseline_) {
            // The changes were taken back.
            if (onDisk_) removeFile();
            onDisk_.reset();
            break;
        }
        if (onDisk_ && *onDisk_ == bytes) break;
        try {
            makeFolders(folderOf(path_));
            // The name first: a file without its own name beside it must
            // never pair with an earlier show's.
            writeName(job.showName);
            savePrivately(path_, bytes);
            onDisk_ = std::move(bytes);
            lastReport_.clear();
        } catch (const FileError& e) {
            report(e.what());
        }
        break;
    }
}

void Autosave::writeName(const std::string& showName) {
    if (nameOnDisk_ == showName) return;
    try {
        savePrivately(namePathFor(path_), showName + "\n");
        nameOnDisk_ = showName;
    } catch (const FileError& e) {
        // The show matters more than its name: it is autosaved unnamed.
        removeName();
        report(e.what());
    }
}

void Autosave::removeName() {
    ::unlink(namePathFor(path_).c_str());
    nameOnDisk_.reset();
}

void Autosave::removeFile() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) report(path_ + ": " + std::strerror(errno));
    removeName();
}

void Autosave::report(const std::string& what) {
    if (what == lastReport_) return;
    lastReport_ = what;
    std::fprintf(stderr, "tolmara: autosave: %s\n", what.c_str());
}

}  // namespace tolmara
