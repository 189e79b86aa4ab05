#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure of QBProcess, raised on the waiting caller's thread: a name ("main_thread", "timeout",
// "done_missing") and a reason text.
class QBProcessException : public std::exception {
public:
    QBProcessException(QString name, QString reason);

    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override;

    static QBProcessException mainThread();   // "main_thread" / "Not allowed to run on main thread"
    static QBProcessException timeout();      // "timeout" / "Timeout reached"
    static QBProcessException doneMissing();  // "done_missing" / "Done needs to be called"

private:
    QString m_name;
    QString m_reason;
    std::string m_what;
};
