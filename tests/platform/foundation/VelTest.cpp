/*
 * Checks Vel's handling of type identifiers: the mapping to and from MIME types, file name
 * extensions, conformance between types, the MIME type of files, and short unique ids. The type
 * tests run over tables, in which an empty string stands for "no value". Those rows matter as much
 * as the others, because they fix what unknown and empty input gives.
 */
#include "platform/foundation/Vel.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(VelTest, TypeTable)
{
    // The MIME types in this table are also looked up in reverse, so a row may only name one whose
    // reverse lookup leads back to the same identifier. Aliases belong in the next test.
    const struct {
        const char* uti;
        const char* mime;       // "" when the type has none
        const char* extension;  // "" when the type has none
    } cases[] = {
        {"com.adobe.pdf", "application/pdf", "pdf"},
        {"public.jpeg", "image/jpeg", "jpeg"},
        {"public.png", "image/png", "png"},
        {"public.tiff", "image/tiff", "tiff"},
        {"public.heic", "image/heic", "heic"},
        {"public.html", "text/html", "html"},
        {"public.plain-text", "text/plain", "txt"},
        {"public.xml", "application/xml", "xml"},
        {"public.json", "application/json", "json"},
        {"public.comma-separated-values-text", "text/csv", "csv"},
        {"public.zip-archive", "application/zip", "zip"},
        {"org.openxmlformats.spreadsheetml.sheet",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"com.apple.mail.email", "message/rfc822", "eml"},
        {"com.apple.mail.emlx", "", "emlx"},
        {"public.folder", "inode/directory", ""},
        {"public.data", "application/octet-stream", ""},
        {"public.image", "", ""},
        {"de.tavrolin.billvane.import-package", "", "billvane-package"},
        {"com.ostreda.billvane.import", "application/x-billvane-import", ""},
        {"com.example.unknown", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const QString uti = QString::fromLatin1(c.uti);
        const QString mime = Vel::mimeForUTI(uti);
        EXPECT_EQ(mime, QString::fromLatin1(c.mime)) << c.uti;
        // A type without a MIME type must give a null string. The comparison above can't show
        // that, since null and empty strings are equal in Qt.
        EXPECT_EQ(mime.isNull(), *c.mime == 0) << c.uti;
        EXPECT_EQ(Vel::filenameExtensionForUTI(uti), QString::fromLatin1(c.extension)) << c.uti;
        if (*c.mime) {
            EXPECT_EQ(Vel::utiForMIME(mime), uti) << c.mime;
        }
    }
}

TEST(VelTest, MimeTypesToTypes)
{
    // Lookup from MIME type ignores case and parameters: "text/plain; charset=utf-8" counts as
    // text/plain. Several names may lead to one type, as with the PDF and zip aliases.
    const struct {
        const char* mime;
        const char* uti;
    } cases[] = {
        {"application/pdf", "com.adobe.pdf"},
        {"APPLICATION/PDF", "com.adobe.pdf"},
        {"application/x-pdf", "com.adobe.pdf"},
        {"text/plain; charset=utf-8", "public.plain-text"},
        {"text/xml", "public.xml"},
        {"image/heif", "public.heif"},
        {"application/x-zip-compressed", "public.zip-archive"},
        {"application/x-unknown-thing", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vel::utiForMIME(QString::fromLatin1(c.mime)), QString::fromLatin1(c.uti)) << c.mime;
    }
}

TEST(VelTest, Conformance)
{
    // The question has a direction: public.jpeg conforms to public.image, but not the other way
    // round. It reaches over several steps, up to public.item. An unknown type conforms to itself
    // and not to public.data, and an empty one not even to itself.
    const struct {
        const char* uti;
        const char* other;
        bool conforms;
    } cases[] = {
        {"public.jpeg", "public.image", true},
        {"public.heic", "public.image", true},
        {"public.jpeg", "public.data", true},
        {"public.jpeg", "public.item", true},
        {"com.adobe.pdf", "com.adobe.pdf", true},
        {"com.adobe.pdf", "public.image", false},
        {"public.json", "public.text", true},
        {"public.image", "public.jpeg", false},
        {"com.pkware.zip-archive", "public.zip-archive", true},
        {"com.ostreda.billvane.library", "de.tavrolin.billvane.library", true},
        {"com.ostreda.billvane.import-package", "de.tavrolin.billvane.import-package", true},
        {"com.example.unknown", "com.example.unknown", true},
        {"com.example.unknown", "public.data", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vel::uti(QString::fromLatin1(c.uti), QString::fromLatin1(c.other)), c.conforms)
            << c.uti << " / " << c.other;
}

TEST(VelTest, MimeOfFilesByContentAndName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name gives no hint, so the type has to come from the content.
    QFile pdf(dir.filePath(QStringLiteral("scan-without-extension")));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
    // Closing flushes the bytes, so that the lookup finds them on disk.
    pdf.close();
    EXPECT_EQ(Vel::mimeForURL(pdf.fileName()), QStringLiteral("application/pdf"));
    // This file doesn't exist, so the extension alone must decide.
    EXPECT_EQ(Vel::mimeForURL(dir.filePath(QStringLiteral("not-there.json"))), QStringLiteral("application/json"));
    EXPECT_TRUE(Vel::mimeForURL(QString()).isNull());
}

TEST(VelTest, ShortUniqueIds)
{
    const QString a = Vel::uidShort();
    const QString b = Vel::uidShort();
    EXPECT_EQ(a.size(), 26);
    EXPECT_NE(a, b);
}

}  // namespace
