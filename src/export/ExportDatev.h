#pragma once

// The DATEV document archive: per document its PDF and a ledger file with the booking data,
// listed in "document.xml", zipped. At most 4,999 documents go into one archive; more make
// "DATEV 2.zip", "DATEV 3.zip", ...

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DocumentEntity;

class ExportDatev {
public:
    ExportDatev() = delete;

    static constexpr int maxDocumentsPerArchive = 4999;

    struct Part {
        Decimal amount;               // the gross carrying the tax (two decimals)
        std::optional<Decimal> rate;  // none for the rest without tax
        friend bool operator==(const Part&, const Part&) = default;
    };
    struct TaxValue {
        Decimal amount;
        Decimal rate;
    };

    // The gross (rounded to cents) split into one part per tax value, taken by rate and then by
    // amount: the gross that carries the tax, or all that is left when less than 0.05 more
    // remains; a rest that is left over becomes a part without tax. Zero parts are left out.
    static QList<Part> splitGross(const Decimal& gross, QList<TaxValue> taxValues);

    // The first run of up to 12 of [a-zA-Z0-9$&%*+-/] in the reference, else the title, else the
    // uid; nothing when it has none.
    static std::optional<QString> invoiceId(const DocumentEntity* document);

    struct Settings {
        QString generatingSystem = QStringLiteral("Vanteo");
        QString generatorInfo;  // "<name> <version> (<build>)"
        // The local PDF file of a document; the library's asset file when not set.
        std::function<QString(const DocumentEntity*)> pdfFile;
    };
    struct Written {
        QStringList archives;     // the names written into the folder, in order
        QStringList skippedUids;  // documents that could not be booked
    };

    // Writes "DATEV.zip" (and further archives) into `folder`. Documents without a gross, with
    // a zero gross, without a date or without a PDF file are skipped. Fails when no document
    // can be booked, or a skeleton or a file cannot be read or written.
    static Result<Written> writeArchives(const QList<DocumentEntity*>& documents, const QString& folder, const Settings& settings);
};
