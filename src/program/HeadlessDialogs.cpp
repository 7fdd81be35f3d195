// SPDX-License-Identifier: Apache-2.0
#include "program/HeadlessDialogs.h"

namespace tolmara {

namespace {

// Answers each dialog at once and writes it as one line to out_, so the desk does not wait for an
// operator. messageBox() picks the answer first, then messageLine() builds the text around it,
// with answerName() giving the word in brackets. The file dialogs return no path.
const char* answerName(MsgResult r) {
    switch (r) {
    case MsgResult::Ok: return "OK";
    case MsgResult::Yes: return "Yes";
    case MsgResult::No: return "No";
    case MsgResult::Cancel: return "Cancel";
    }
    return "";
}

}  // namespace

std::string HeadlessDialogs::messageLine(const MessageBoxRequest& request, MsgResult answer) {
    // Every line starts "tolmara: " once: a box titled with the program's
    // own name adds nothing to it.
    std::string line = "tolmara: ";
    if (!request.title.empty() && request.title != kAppName) line += request.title + ": ";
    for (size_t i = 0; i < request.text.size(); ++i) {
        const char c = request.text[i];
        if (c == '\r' || c == '\n') {
            // CR LF and lone CR or LF alike are one break.
            if (c == '\r' && i + 1 < request.text.size() && request.text[i + 1] == '\n') ++i;
            // An empty line counts as a break of its own: two LFs in a row give two slashes.
            line += " / ";
        } else {
            line += c;
        }
    }
    line += " [";
    line += answerName(answer);
    line += "]";
    return line;
}

MsgResult HeadlessDialogs::messageBox(const MessageBoxRequest& request) {
    MsgResult answer = MsgResult::Ok;
    // Only a Yes/No box can answer anything but OK; defaultButton 1 means No, and other values
    // give Yes.
    if (request.buttons == MsgButtons::YesNo) answer = request.defaultButton == 1 ? MsgResult::No : MsgResult::Yes;
    std::fprintf(out_, "%s\n", messageLine(request, answer).c_str());
    // Flushed so that the line shows at once even when out_ is a buffered file.
    std::fflush(out_);
    return answer;
}

std::optional<std::string> HeadlessDialogs::showOpen(const FileDialogRequest& request) {
    std::fprintf(out_, "tolmara: %s: no file dialog without a display [Cancel]\n", request.title.c_str());
    std::fflush(out_);
    return std::nullopt;
}

std::optional<std::string> HeadlessDialogs::showSave(const FileDialogRequest& request) {
    std::fprintf(out_, "tolmara: %s: no file dialog without a display [Cancel]\n", request.title.c_str());
    std::fflush(out_);
    return std::nullopt;
}

}  // namespace tolmara
