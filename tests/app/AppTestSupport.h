#pragma once

// Runs the command line as the program would, with its output captured, on libraries made by the
// test through the shared library controller.

#include "app/cli/VanteoCommandLine.h"
#include "model/library/LibraryTestSupport.h"
#include "model/library/SyncInfoFile.h"
#include "model/library/SyncStatus.h"

#include <QBuffer>
#include <QDir>

#include <ostream>

// Texts in the messages of failed checks.
inline std::ostream& operator<<(std::ostream& out, const QString& text)
{
    return out << text.toStdString();
}

namespace apptest {

struct CommandRun {
    int code = -1;
    QByteArray out;
    QString err;
};

inline CommandRun runCommand(const QStringList& arguments, const QByteArray& standardInput = QByteArray())
{
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    CommandLineIO io{out, err, false, [standardInput] { return standardInput; }};
    CommandRun run;
    run.code = VanteoCommandLine::run(QStringList{QStringLiteral("vanteo")} + arguments, io);
    run.out = out.data();
    run.err = QString::fromUtf8(err.data());
    return run;
}

// The local storage folder of this machine for the library folder, where its lock lives.
inline QString localStorageFolder(const QString& library)
{
    const std::optional<SyncInfoFile> info = readInfoFile(QDir(library).filePath(QStringLiteral("info.json")));
    return info ? localStorageUrl(info->workspaceId, libraryUrlString(library)) : QString();
}

}  // namespace apptest
