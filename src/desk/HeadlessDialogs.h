// Dialogs for a desk without a display: every message box takes its default
// answer and says what it would have shown on standard error, one line per
// message; file dialogs answer "cancel". A show file named on the command
// line can be handed to the next open dialog instead (answerNextOpen).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/Dialogs.h"

namespace tolmara {

class HeadlessDialogs : public Dialogs {
public:
    explicit HeadlessDialogs(std::FILE* out = stderr) : out_(out) {}
    MsgResult messageBox(const MessageBoxRequest& request) override;
    void beep() override {}
    std::optional<std::string> showOpen(const FileDialogRequest& request) override;
    std::optional<std::string> showSave(const FileDialogRequest& request) override;

    // The line a message box is written as: "tolmara: TITLE: TEXT [ANSWER]",
    // line breaks of the text shown as " / ".
    static std::string messageLine(const MessageBoxRequest& request, MsgResult answer);

private:
    std::FILE* out_;
};

// Passes every dialog on, except that the next open dialog is answered with
// a file given in advance (the --show FILE of the command line).
class OpenAnswerDialogs : public Dialogs {
public:
    explicit OpenAnswerDialogs(Dialogs& inner) : inner_(inner) {}
    void answerNextOpen(std::string path) { nextOpen_ = std::move(path); }
    MsgResult messageBox(const MessageBoxRequest& request) override { return inner_.messageBox(request); }
    void beep() override { inner_.beep(); }
    std::optional<std::string> showOpen(const FileDialogRequest& request) override {
        if (nextOpen_) {
            std::optional<std::string> path = std::move(nextOpen_);
            nextOpen_.reset();
            return path;
        }
        return inner_.showOpen(request);
    }
    std::optional<std::string> showSave(const FileDialogRequest& request) override { return inner_.showSave(request); }

private:
    Dialogs& inner_;
    std::optional<std::string> nextOpen_;
};

}  // namespace tolmara
