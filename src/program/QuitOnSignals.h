// SPDX-License-Identifier: Apache-2.0
// SIGTERM and SIGINT end the event loop cleanly: the handler only writes a
// byte to a pipe, and the loop, woken by it, quits the application.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tolmara {

class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;
    // The signal that arrived, 0 while none has.
    int received() const { return received_; }

signals:
    // Just before the loops end, so that what is on screen can be told.
    void arrived(int signal);

private:
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace tolmara
