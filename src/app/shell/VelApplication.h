#pragma once

// The program's application object. It turns SIGTERM, SIGINT and SIGHUP (logout, a stop from
// the session manager) into an ordinary quit, so the library closes in its own order.

#include <QApplication>

class QSocketNotifier;

class VelApplication : public QApplication {
    Q_OBJECT

public:
    VelApplication(int& argc, char** argv);
    ~VelApplication() override;

    // The signal that ended the run, 0 when none did.
    int terminationSignal() const { return m_signal; }

private:
    QSocketNotifier* m_notifier = nullptr;
    int m_signal = 0;
};
