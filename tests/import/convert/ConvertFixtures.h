/*
 * Builds inputs in memory and, where a test needs a path, writes them into a folder the caller
 * owns. The TIFF is laid out by hand as a chain of directories, each linked from the one before,
 * while other images go through Qt's encoders. A file that cannot be opened is not reported: its
 * path comes back all the same.
 */
#pragma once

// Inputs for conversion tests: a multi-page TIFF written byte by byte, JPEG bytes, and temporary
// files.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>

namespace convertfixtures {

// An uncompressed 8-bit grey TIFF with one page of each size, every page filled with its own
// shade.
inline QByteArray multiPageTiff(const QList<QSize>& pages)
{
    // The explicit length keeps the zero bytes, at which a plain C string would end. The last four
    // are the offset of the first directory, filled in by the loop.
    QByteArray out("II*\0\0\0\0\0", 8);
    auto put16 = [&out](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        out.append(bytes, 2);
    };
    auto put32 = [&out](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        out.append(bytes, 4);
    };
    // It starts at the header's offset field and later names the last four bytes of the newest
    // directory, so one patch links the first page and all later ones.
    qsizetype previousNext = 4;  // where the offset of the next directory goes
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QSize size = pages[i];
        const quint32 pixels = static_cast<quint32>(out.size());
        // Pages 0, 1 and 2 get the shades 40, 100 and 160.
        out.append(QByteArray(size.width() * size.height(), static_cast<char>(40 + 60 * i)));
        // TIFF wants directories at even offsets: a 3x3 first page ends at 17, so its directory
        // starts at 18.
        if (out.size() % 2)
            out.append('\0');
        const quint32 directory = static_cast<quint32>(out.size());
        qToLittleEndian(directory, out.data() + previousNext);
        struct Entry {
            quint16 tag, type;
            quint32 value;
        };
        // Tags must ascend. The page is a single strip, so rows per strip is the height and the
        // strip's byte count is width times height.
        const QList<Entry> entries = {
            {256, 4, static_cast<quint32>(size.width())}, {257, 4, static_cast<quint32>(size.height())},
            {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, pixels}, {277, 3, 1},
            {278, 4, static_cast<quint32>(size.height())},
            {279, 4, static_cast<quint32>(size.width() * size.height())},
        };
        put16(static_cast<quint16>(entries.size()));
        for (const Entry& entry : entries) {
            put16(entry.tag);
            put16(entry.type);
            put32(1);
            // A 16-bit value fills the first half of the four-byte field; the second half is
            // padding.
            if (entry.type == 3) {
                put16(static_cast<quint16>(entry.value));
                put16(0);
            } else {
                put32(entry.value);
            }
        }
        // The zero written here ends the chain unless another page overwrites it.
        previousNext = out.size();
        put32(0);
    }
    return out;
}

inline QByteArray encodedImage(QSize size, const char* format, Qt::GlobalColor color = Qt::darkGreen)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

}  // namespace convertfixtures
