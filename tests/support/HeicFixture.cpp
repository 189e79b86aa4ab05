/*
 * Makes a HEIC photo with a chosen orientation by way of a JPEG: Qt encodes the picture, a
 * hand-built Exif segment is spliced in, and the external heif-enc tool converts the file inside a
 * temporary folder. Both builders answer an empty byte array on failure, so a caller checks for
 * emptiness before using the bytes.
 */
#include "HeicFixture.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace testsupport {

bool hasHeifEncoder()
{
    // Searched once per process, so a tool installed while the tests run is not noticed.
    static const bool found = !QStandardPaths::findExecutable(QStringLiteral("heif-enc")).isEmpty();
    return found;
}

QByteArray jpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray plain;
    QBuffer buffer(&plain);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 95))
        return {};
    // An Exif segment right after the start marker, with one entry: the orientation.
    QByteArray exif("\xFF\xE1\x00\x22"
                    "Exif\0\0"
                    "MM\x00\x2A\x00\x00\x00\x08"
                    "\x00\x01"
                    "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x01\x00\x00"
                    "\x00\x00\x00\x00",
                    36);
    // The orientation is a big-endian 16-bit value whose low byte lies at 4 + 6 + 8 + 2 + 9 = 29:
    // past the marker and length, the identifier, the header and the entry count, then nine bytes
    // into the entry.
    exif[4 + 6 + 8 + 2 + 9] = static_cast<char>(orientation);
    return plain.left(2) + exif + plain.mid(2);
}

QByteArray heicOf(const QImage& image, int orientation, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QByteArray();
    };
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString in = dir.filePath(QStringLiteral("photo.jpg"));
    const QString out = dir.filePath(QStringLiteral("photo.heic"));
    if (!writeFile(in, jpegWithOrientation(image, orientation)))
        return fail(QStringLiteral("the JPEG was not written"));
    QProcess tool;
    tool.start(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("90"), QStringLiteral("-o"), out, in});
    // A tool that cannot be started ends here too, because waitForFinished then answers false.
    if (!tool.waitForFinished(60'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return fail(QStringLiteral("heif-enc failed: ") + QString::fromLocal8Bit(tool.readAllStandardError()));
    const QByteArray heic = readFile(out);
    if (heic.isEmpty())
        return fail(QStringLiteral("heif-enc wrote nothing"));
    return heic;
}

}  // namespace testsupport
