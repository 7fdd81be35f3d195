#include "platform/ScriptedDialogs.h"

namespace tolmara {

MsgResult ScriptedDialogs::messageBox(const MessageBoxSpec& spec) {
    shown.push_back(spec);
    if (!answers.empty()) {
        MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    if (spec.buttons == MsgButtons::YesNo) return spec.defaultButton == 1 ? MsgResult::No : MsgResult::Yes;
    return MsgResult::Ok;
}

std::optional<std::string> ScriptedDialogs::showOpen(const FileDialogSpec& spec) {
    fileDialogs.push_back(spec);
    if (openAnswers.empty()) return std::nullopt;
    auto r = openAnswers.front();
    openAnswers.pop_front();
    return r;
}

std::optional<std::string> ScriptedDialogs::showSave(const FileDialogSpec& spec) {
    fileDialogs.push_back(spec);
    if (saveAnswers.empty()) return std::nullopt;
    auto r = saveAnswers.front();
    saveAnswers.pop_front();
    return r;
}

}  // namespace tolmara
