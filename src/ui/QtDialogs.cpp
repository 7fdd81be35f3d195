// SPDX-License-Identifier: Apache-2.0
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/Timer.h"
#include "ui/BoundWindow.h"

namespace tolmara {

namespace {

// None leaves the switch and ends at NoIcon. Without a default case, a compiler can warn when a
// new MsgIcon value is not handled.
QMessageBox::Icon toIcon(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Critical: return QMessageBox::Critical;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// Both cases of a pattern's letters: "*.PAT" -> "*.PAT *.pat".
QString bothCases(const QString& patterns) {
    // Patterns are split at semicolons and joined with spaces, as Qt expects. "*.Sld" gives "*.Sld
    // *.SLD *.sld", while "*.*" has no letters and appears once, because repeats are skipped.
    QStringList out;
    for (const QString& p : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = p.trimmed();
        for (const QString& variant : {trimmed, trimmed.toUpper(), trimmed.toLower()}) {
            if (!out.contains(variant)) out << variant;
        }
    }
    return out.join(QLatin1Char(' '));
}

}  // namespace

MsgResult QtDialogs::messageBox(const MessageBoxRequest& request) {
    QMessageBox box(BoundWindow::deskParentWindow());
    box.setWindowTitle(QString::fromStdString(request.title));
    box.setText(QString::fromStdString(request.text));
    box.setIcon(toIcon(request.icon));
    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    if (request.buttons == MsgButtons::YesNo) {
        first = box.addButton(QMessageBox::Yes);
        second = box.addButton(QMessageBox::No);
    } else {
        first = box.addButton(QMessageBox::Ok);
    }
    // defaultButton counts from 0, so 1 means No in a Yes/No box. With a lone OK button second is
    // null, and first is used whatever the number.
    box.setDefaultButton(request.defaultButton == 1 && second ? second : first);
    {
        // The inner block ends the modal state as soon as the box closes, before the answer is
        // worked out.
        HandlerGate::Modal modal;
        box.exec();
    }
    QAbstractButton* clicked = box.clickedButton();
    // An OK box gives Ok however it was closed. In a Yes/No box just the Yes button gives Yes;
    // Escape or closing the box counts as No.
    if (request.buttons == MsgButtons::Ok) return MsgResult::Ok;
    if (clicked == first) return MsgResult::Yes;
    return MsgResult::No;
}

void QtDialogs::beep() { QApplication::beep(); }

QStringList QtDialogs::nameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Without a bar the whole text is one pattern list. An empty text gives an empty list, and
    // fileDialog() then sets no filters.
    if (parts.size() < 2) {
        const QString patterns = bothCases(parts.value(0));
        if (!patterns.isEmpty()) filters << patterns;
        return filters;
    }
    // Descriptions and patterns come in pairs. A last description without a pattern is left out:
    // "A|*.a|B" gives one filter.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // "Show files (*.sld)": the patterns already shown are dropped from the
        // description, and Qt's own list goes in their place.
        if (const auto open = description.lastIndexOf(QLatin1Char('(')); open > 0 && description.endsWith(QLatin1Char(')'))) {
            description = description.left(open).trimmed();
        }
        // Both values go in with one arg() call, so a "%1" or "%2" inside the description stays as
        // it is.
        filters << QStringLiteral("%1 (%2)").arg(description, bothCases(parts[i + 1]));
    }
    return filters;
}

std::optional<std::string> QtDialogs::fileDialog(const FileDialogRequest& request, bool save) {
    QFileDialog dialog(BoundWindow::deskParentWindow(), QString::fromStdString(request.title));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = nameFilters(request.filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    // Qt adds this suffix to a typed name that has none.
    if (!request.defaultExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.defaultExt));
    // The show folder, then the folder last used; a proposed name with a
    // folder of its own starts there.
    const QString start = QString::fromStdString(folder_.startFolder());
    if (!start.isEmpty()) dialog.setDirectory(start);
    // This must follow setDirectory(), because a name with a full path moves the dialog to its own
    // folder, and the start folder would undo that.
    if (!request.fileName.empty()) dialog.selectFile(QString::fromStdString(request.fileName));
    int result = 0;
    {
        HandlerGate::Modal modal;
        result = dialog.exec();
    }
    // A cancelled dialog returns before folder_ is told anything, so it does not change where the
    // next dialog starts.
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const std::string chosen = dialog.selectedFiles().constFirst().toStdString();
    folder_.chosen(chosen);
    return chosen;
}

std::optional<std::string> QtDialogs::showOpen(const FileDialogRequest& request) { return fileDialog(request, false); }

std::optional<std::string> QtDialogs::showSave(const FileDialogRequest& request) { return fileDialog(request, true); }

}  // namespace tolmara
