#include "platform/ScriptedDialogs.h"

namespace tolmara {

MsgResult ScriptedDialogs::messageBox(const MessageBoxRequest& request) {
    shown.push_back(request);
    if (!answers.empty()) {
        MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    if (request.buttons == MsgButtons::YesNo) return request.defaultButton == 1 ? MsgResult::No : MsgResult::Yes;
    return MsgResult::Ok;
}

std::optional<std::string> ScriptedDialogs::showOpen(const FileDialogRequest& request) {
    fileDialogs.push_back(request);
    if (openAnswers.empty()) return std::nullopt;
    auto r = openAnswers.front();
    openAnswers.pop_front();
    return r;
}

std::optional<std::string> ScriptedDialogs::showSave(const FileDialogRequest& request) {
    fileDialogs.push_back(request);
    if (saveAnswers.empty()) return std::nullopt;
    auto r = saveAnswers.front();
    saveAnswers.pop_front();
    return r;
}

}  // namespace tolmara
