// Pasteboards of any formats and bytes handed to the reader, which passes its findings to a
// double that only records them, so no import runs. Reading must never crash or let an exception
// escape, whatever the formats claim to hold.
//
// Input: one byte for the pasteboard (bits 0-1 its kind, bit 2 written by this process), then
// entries of a type byte, a two-byte little-endian length and that many bytes of data. A type
// byte past the table names a format of its own: one length byte and that many bytes of name.
// Promise formats are left out: each one makes a new temporary folder and a watch, which a long
// run would pile up; the reader's tests cover them.
#include "import/QBPasteboardHelper.h"

#include "platform/foundation/DirectoryObserver.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

class RecordingImports : public QBPasteboardImports {
public:
    QString databaseURLString() const override { return QStringLiteral("file:///libraries/this/store"); }
    void addImportWithJSON(const Value& record, const std::shared_ptr<QBImportSession>&) override
    {
        // Another program's records never name files to read.
        if (!own && namesFiles(record))
            std::abort();
        ++calls;
    }
    void importFromGrandTotal(const Value&) override { ++calls; }
    void addImportWithData(const QByteArray&, const QString& uti, const std::shared_ptr<QBImportSession>&) override
    {
        if (uti.isEmpty())
            std::abort();
        ++calls;
    }
    void addImportFromURL(const QUrl& url) override
    {
        if (url.isLocalFile())
            std::abort();
        ++calls;
    }
    void importFiles(const QStringList&) override { ++calls; }
    void setImportFolderObserver(std::unique_ptr<DirectoryObserver> next) override { observer = std::move(next); }

    static bool namesFiles(const Value& record)
    {
        if (record.isArray()) {
            for (const Value& element : record.arrayValue())
                if (namesFiles(element))
                    return true;
            return false;
        }
        return record.isDictionary()
               && (record.contains(QStringLiteral("asset")) || record.contains(QStringLiteral("assetOriginal"))
                   || record.contains(QStringLiteral("assetUrl")) || record.contains(QStringLiteral("assetUrlOriginal")));
    }

    bool own = false;
    int calls = 0;
    std::unique_ptr<DirectoryObserver> observer;
};

const QStringList& types()
{
    static const QStringList list{
        QBPasteboardHelper::flavour1Type, QBPasteboardHelper::flavour2Type, QBPasteboardHelper::flavour3Type,
        QBPasteboardHelper::internalType, QBPasteboardHelper::moneyMoneyType, QBPasteboardHelper::grandTotalType,
        QBPasteboardHelper::uriListType, QBPasteboardHelper::pdfType, QBPasteboardHelper::tiffType,
        QBPasteboardHelper::jpegType, QBPasteboardHelper::pngType, QBPasteboardHelper::textType,
        QBPasteboardHelper::mailType, QBPasteboardHelper::webUrlType,
    };
    return list;
}

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "pasteboard_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    application();
    static const bool shortWait = (QBPasteboardHelper::setSizeWaitIntervalForTesting(1), true);
    (void)shortWait;
    if (size == 0)
        return 0;

    const auto kind = static_cast<QBPasteboard::Kind>(std::min<int>(data[0] & 3, 2));
    QBMemoryPasteboard pasteboard(kind, (data[0] & 3) == 3 ? QStringLiteral("services") : QString());
    pasteboard.setWrittenByThisProcess(data[0] & 4);
    std::size_t at = 1;
    while (at < size) {
        const std::size_t index = data[at++];
        QString type;
        if (index < static_cast<std::size_t>(types().size())) {
            type = types().at(static_cast<qsizetype>(index));
        } else {
            if (at >= size)
                break;
            const std::size_t wanted = data[at++];
            const std::size_t length = std::min<std::size_t>(wanted, size - at);
            type = QString::fromUtf8(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(length));
            at += length;
            if (type == QBPasteboardHelper::promiseType || type == QBPasteboardHelper::promiseContentsType)
                continue;
        }
        if (at + 2 > size)
            break;
        const std::size_t length = std::min<std::size_t>(data[at] | (std::size_t(data[at + 1]) << 8), size - at - 2);
        at += 2;
        pasteboard.setData(type, QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(length)));
        at += length;
    }

    auto imports = std::make_shared<RecordingImports>();
    imports->own = pasteboard.writtenByThisProcess();
    try {
        QBPasteboardHelper::containsSupportedType(pasteboard);
        QBPasteboardHelper::containsSupportedFileType(pasteboard);
        QBPasteboardHelper::handlePasteboard(pasteboard, imports);
    } catch (...) {
        std::abort();
    }
    // Let the file handler's size checks hand their imports back.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    return 0;
}
