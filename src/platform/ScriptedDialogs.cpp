// SPDX-License-Identifier: Apache-2.0
#include "platform/ScriptedDialogs.h"

#include "platform/Timer.h"

namespace tolmara {

// The callers run this after recording the request and before looking at their answer queue, so
// the hook can inspect the request and still queue its answer.
void ScriptedDialogs::keepOpen() {
    // Lives until this function returns, so it spans the hook.
    HandlerGate::Modal modal;
    if (whileOpen) {
        // A copy: the hook may replace itself.
        const std::function<void()> hook = whileOpen;
        hook();
    }
}

MsgResult ScriptedDialogs::messageBox(const MessageBoxRequest& request) {
    shown.push_back(request);
    keepOpen();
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
    keepOpen();
    // With no script left the result is the same as for a queued nullopt, which is used up like
    // any other answer.
    if (openAnswers.empty()) return std::nullopt;
    auto r = openAnswers.front();
    openAnswers.pop_front();
    return r;
}

std::optional<std::string> ScriptedDialogs::showSave(const FileDialogRequest& request) {
    fileDialogs.push_back(request);
    keepOpen();
    if (saveAnswers.empty()) return std::nullopt;
    auto r = saveAnswers.front();
    saveAnswers.pop_front();
    return r;
}

}  // namespace tolmara
