// SPDX-License-Identifier: Apache-2.0
// The windowed desk: the command line, the program, then its windows once
// the first frame is on the line, and the event loop.
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <memory>

#include "desk/Desk.h"
#include "program/DeskProgram.h"
#include "ui/DeskUi.h"
#include "ui/QtDialogs.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    const std::unique_ptr<tolmara::CommandLineOptions> options = tolmara::readCommandLine(argc, argv, exitCode);
    if (!options) return exitCode;
    if (options->headless) {
        tolmara::handOverToHeadlessProgram(argv);
        return tolmara::runHeadless(argc, argv, *options);
    }

    std::string refusal;
    const std::unique_ptr<tolmara::DeskLock> lock = tolmara::lockThisDesk(*options, refusal);

    tolmara::prepareQtEnvironment();
    QApplication app(argc, argv);
    if (!lock) {
        // Started from the menu, standard error is seen by no one.
        QMessageBox::critical(nullptr, QStringLiteral("tolmara"), QString::fromStdString(refusal));
        return 1;
    }
    // One style and font everywhere, so the desk's colours and compact
    // geometry look the same on every machine.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(8);
    QApplication::setFont(font);
    QApplication::setQuitOnLastWindowClosed(false);
    // The menu entry's name, so that task bars show its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolmara.Tolmara"));

    tolmara::QtDialogs dialogs;
    tolmara::DeskProgram::Setup setup = tolmara::DeskProgram::setupFor(*options);
    setup.dialogs = &dialogs;
    tolmara::DeskProgram program(std::move(setup));
    // The line comes first: painting some thousand widgets for the first
    // time takes longer than a transmitter interval, so the windows are
    // built once the first frame is on its way (or after a short wait,
    // should a message at start-up hold the first tick back).
    std::unique_ptr<tolmara::DeskUi> ui;
    auto buildWindows = [&] {
        if (ui) return;
        ui = std::make_unique<tolmara::DeskUi>(program.desk());
        QObject::connect(ui.get(), &tolmara::DeskUi::deskEnded, &app, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
        ui->repaintPass();
    };
    program.onFirstFrame = buildWindows;
    QTimer::singleShot(300, &app, buildWindows);
    program.start();
    const int result = program.finish(QApplication::exec());
    ui.reset();
    return result;
}
