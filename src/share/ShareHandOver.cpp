/*
 * Delivers a finished package to the main program, over the session bus if possible and otherwise
 * by starting the executable beside the helper. The bus name and the object path are both derived
 * from the helper's own identifier. The error name of a failed call decides what follows: a
 * timeout counts as delivered, an error saying that nobody could answer leads to the direct start,
 * and any other error is final. The package itself is neither changed nor removed here, so the
 * caller must act on the result.
 */
#include "share/ShareHandOver.h"

#include "platform/foundation/VelLogger.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>

QString ShareHandOver::applicationIdentifier(const QString& identifier)
{
    // A point at the very start does not count, so ".a" comes back whole and the result is not
    // emptied by the cut.
    const qsizetype point = identifier.lastIndexOf(QLatin1Char('.'));
    return point > 0 ? identifier.left(point) : identifier;
}

QString ShareHandOver::objectPathFor(const QString& busName)
{
    return QLatin1Char('/') + QString(busName).replace(QLatin1Char('.'), QLatin1Char('/'));
}

QString ShareHandOver::programBeside()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vanteo");
}

bool ShareHandOver::needsFallbackStart(const QString& errorName)
{
    // The last test is a prefix, since the bus has a family of activation errors under "Spawn.".
    // Errors sent by a running program must not match here, or open() would start the program
    // after it had refused the package.
    return errorName == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           errorName == QStringLiteral("org.freedesktop.DBus.Error.Disconnected") ||
           errorName.startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn."));
}

bool ShareHandOver::startProgram(const QString& program, const QString& packagePath)
{
    // Checked beforehand so that the log can name a missing program apart from a failed start.
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) {
        logWarn(QStringLiteral("The program is not beside the helper: %1"), program);
        return false;
    }
    qint64 pid = 0;
    QProcess process;
    process.setProgram(program);
    process.setArguments({packagePath});
    // The detached program outlives the helper, so it must not keep the helper's terminal or pipes
    // open.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Success means that the process was launched, not that it has read the package.
    if (!process.startDetached(&pid)) {
        logWarn(QStringLiteral("The program could not be started: %1"), program);
        return false;
    }
    logInfo(QStringLiteral("Started %1 (%2)"), program, pid);
    return true;
}

ShareHandOver::Result ShareHandOver::open(const QString& packagePath, QDBusConnection connection, QString* detail,
                                          int timeoutMs)
{
    const QString service = applicationIdentifier(shareIdentifier);
    // The encoded form is needed because Open takes URIs: a space in the path becomes %20.
    const QString uri = QUrl::fromLocalFile(packagePath).toString(QUrl::FullyEncoded);
    QString why;
    if (connection.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, objectPathFor(service),
                                                           QStringLiteral("org.freedesktop.Application"),
                                                           QStringLiteral("Open"));
        // No platform data: without an activation token nothing comes to the front.
        call.setArguments({QStringList{uri}, QVariantMap()});
        // Bus activation may open a library before the call is answered.
        const QDBusMessage answer = connection.call(call, QDBus::Block, timeoutMs);
        if (answer.type() != QDBusMessage::ErrorMessage) {
            if (detail)
                *detail = QStringLiteral("opened on the bus");
            return Result::delivered;
        }
        // A timeout leaves it unknown whether the program got the call. Starting it by hand could
        // hand over the package twice, and reporting a failure would make ShareHelper::handOver()
        // delete a package that may still be read.
        const QString name = answer.errorName();
        if (name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
            name == QStringLiteral("org.freedesktop.DBus.Error.Timeout") ||
            name == QStringLiteral("org.freedesktop.DBus.Error.TimedOut")) {
            if (detail)
                *detail = QStringLiteral("no answer in time (%1): the program may still take it").arg(name);
            return Result::delivered;
        }
        if (!needsFallbackStart(name)) {
            if (detail)
                *detail = QStringLiteral("refused: %1 %2").arg(name, answer.errorMessage());
            return Result::failed;
        }
        // Kept for the log and for the detail text, so that the reason for the direct start is not
        // lost.
        why = QStringLiteral("%1 %2").arg(name, answer.errorMessage());
    } else {
        why = QStringLiteral("no session bus");
    }
    logInfo(QStringLiteral("Open on the bus did not reach the program (%1): starting it"), why);
    if (startProgram(programBeside(), packagePath)) {
        if (detail)
            *detail = QStringLiteral("started the program beside the helper (%1)").arg(why);
        return Result::started;
    }
    if (detail)
        *detail = QStringLiteral("%1, and the program beside the helper could not be started").arg(why);
    return Result::failed;
}
