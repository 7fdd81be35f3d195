// SPDX-License-Identifier: Apache-2.0
// A test double for Dialogs: records every call and answers from a script.
// Each message box and file dialog counts as an open modal dialog while it
// is "on screen", and whileOpen runs then: a test moves its clock there to
// keep a dialog open for a while.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "platform/Dialogs.h"

namespace tolmara {

class ScriptedDialogs : public Dialogs {
public:
    MsgResult messageBox(const MessageBoxRequest& request) override;
    void beep() override { ++beeps; }
    std::optional<std::string> showOpen(const FileDialogRequest& request) override;
    std::optional<std::string> showSave(const FileDialogRequest& request) override;

    // Answers given in order; when the script runs dry the default button's
    // answer is given.
    std::deque<MsgResult> answers;
    std::deque<std::optional<std::string>> openAnswers;
    std::deque<std::optional<std::string>> saveAnswers;

    // Runs while each dialog is open, after it has been recorded.
    std::function<void()> whileOpen;

    std::vector<MessageBoxRequest> shown;
    std::vector<FileDialogRequest> fileDialogs;
    int beeps = 0;

private:
    void keepOpen();
};

}  // namespace tolmara
