#pragma once

// The program's application object. It turns SIGTERM, SIGINT and SIGHUP (logout, a stop from
// the session manager) into an ordinary quit, so the library closes in its own order, and it
// catches an exception that leaves an event handler: the exception is logged and captured as a
// report, and the program goes on.

#include <QApplication>

class QSocketNotifier;

class VelApplication : public QApplication {
    Q_OBJECT

public:
    VelApplication(int& argc, char** argv);
    ~VelApplication() override;

    // The signal that ended the run, 0 when none did.
    int terminationSignal() const { return m_signal; }

    bool notify(QObject* receiver, QEvent* event) override;
    // Logs "Uncatched exception: …" (warning) and captures it as an event.
    void reportException(const QString& description);
    void crashOnException(const QString& description);

private:
    QSocketNotifier* m_notifier = nullptr;
    int m_signal = 0;
};
