/*
 * Builds the failures QBProcess throws, joining name and reason in the constructor so that what()
 * needs no allocation.
 */
#include "platform/foundation/QBProcessException.h"

// m_what reads the members because the parameters are already moved from, so it must stay declared
// after m_name and m_reason.
QBProcessException::QBProcessException(QString name, QString reason)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_what((m_name + QStringLiteral(": ") + m_reason).toStdString())
{
}

const char* QBProcessException::what() const noexcept
{
    // The pointer is valid only while this exception object lives.
    return m_what.c_str();
}

QBProcessException QBProcessException::mainThread()
{
    return QBProcessException(QStringLiteral("main_thread"), QStringLiteral("Not allowed to run on main thread"));
}

QBProcessException QBProcessException::timeout()
{
    return QBProcessException(QStringLiteral("timeout"), QStringLiteral("Timeout reached"));
}

QBProcessException QBProcessException::doneMissing()
{
    return QBProcessException(QStringLiteral("done_missing"), QStringLiteral("Done needs to be called"));
}
