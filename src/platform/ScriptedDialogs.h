// A test double for Dialogs: records every call and answers from a script.
#pragma once

#include <deque>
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

    std::vector<MessageBoxRequest> shown;
    std::vector<FileDialogRequest> fileDialogs;
    int beeps = 0;
};

}  // namespace tolmara
