/*
 * Writes documents as DATEV zip archives: for each document its PDF and a ledger XML file, for
 * each archive a document.xml that refers to them. writeArchives loads both XML skeletons, sorts
 * out documents that cannot be booked and then works in batches, each built in its own working
 * folder and zipped before that folder is removed. splitGross divides a gross amount into ledger
 * entries by tax rate, and invoiceId derives the invoice number. An error ends the run, whereas a
 * skipped document is only logged and listed in the result.
 */
#include "export/ExportDatev.h"

#include "export/ExportZip.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/SenderEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/VelLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// The root element of a skeleton: its name, namespace declarations and attributes.
struct Skeleton {
    QString name;
    QXmlStreamNamespaceDeclarations namespaces;
    QXmlStreamAttributes attributes;
};

// Reads no further than the first start tag, so whatever the template holds inside its root is
// ignored. A file without a readable root gives the same error as one that cannot be opened.
Result<Skeleton> loadSkeleton(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return Error::withMessage(lc(QStringLiteral("The DATEV skeleton %1 cannot be read.")).arg(QFileInfo(resource).fileName()));
    QXmlStreamReader reader(&file);
    while (reader.readNextStartElement()) {
        // Qt's reader reports namespace declarations apart from the ordinary attributes, so both
        // lists are needed to rebuild the tag. The name is copied because the reader only hands
        // out a view of it.
        Skeleton skeleton{reader.qualifiedName().toString(), reader.namespaceDeclarations(), reader.attributes()};
        return skeleton;
    }
    return Error::withMessage(lc(QStringLiteral("The DATEV skeleton %1 cannot be read.")).arg(QFileInfo(resource).fileName()));
}

// Leaves the root's start tag open for further attributes, which callers must write before the
// first child element. Namespace declarations go out as plain attributes; names written later,
// such as "xsi:type", rely on the skeleton declaring their prefix.
void startRoot(QXmlStreamWriter& writer, const Skeleton& skeleton)
{
    writer.writeStartElement(skeleton.name);
    for (const QXmlStreamNamespaceDeclaration& ns : skeleton.namespaces) {
        if (ns.prefix().isEmpty())
            writer.writeAttribute(QStringLiteral("xmlns"), ns.namespaceUri().toString());
        else
            writer.writeAttribute(QStringLiteral("xmlns:") + ns.prefix().toString(), ns.namespaceUri().toString());
    }
    for (const QXmlStreamAttribute& attribute : skeleton.attributes)
        writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
}

// At most `length` characters, never splitting a surrogate pair.
QString leftCodePoints(const QString& text, qsizetype length)
{
    qsizetype units = 0;
    // Counts code points but advances in UTF-16 units. With a length of 2, a letter followed by an
    // emoji of two units gives 1, then 3 units, so the emoji is kept whole. A lone surrogate
    // counts as one character.
    for (qsizetype points = 0; units < text.size() && points < length; ++points)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(units);
}

// Files of the working folder, which is zipped and removed: no flush per file.
Result<void> saveXml(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write fails just like a file that does not open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return Error::withMessage(lc(QStringLiteral("Cannot write %1: %2")).arg(path, file.errorString()));
    return {};
}

}  // namespace

// Works back from each usable tax amount to the gross share it belongs to and takes that off the
// remaining sum, so the parts add up to the gross rounded by twoDigits. Gross 226 with 7 at 7 %
// and 19 at 19 % gives 107 and 119. Gross 150 with only 19 at 19 % gives 119 and a part of 31
// without a rate.
QList<ExportDatev::Part> ExportDatev::splitGross(const Decimal& gross, QList<TaxValue> taxValues)
{
    // A fixed order, so that a run repeats: it decides which part absorbs a rounding difference.
    std::stable_sort(taxValues.begin(), taxValues.end(), [](const TaxValue& a, const TaxValue& b) {
        return a.rate != b.rate ? a.rate < b.rate : a.amount < b.amount;
    });
    const Decimal tolerance = Decimal::fromString(u"0.05");
    Decimal remaining = twoDigits(gross);
    QList<Part> parts;
    for (const TaxValue& value : taxValues) {
        // A zero rate must not reach the division below. Its share of the gross stays in the
        // remainder and ends up in the part without a rate.
        if (value.amount.isNaN() || value.rate.isNaN() || value.amount.isZero() || value.rate.isZero())
            continue;
        Decimal part = twoDigits(value.amount * (Decimal(100) + value.rate) / value.rate);
        // A difference below the tolerance is taken as rounding: 1.60 at 19 % computes to 10.02,
        // and with 10.05 remaining the part becomes 10.05 instead of leaving 0.03 over. The same
        // test cuts a part that exceeds the remainder, so with 10.00 remaining it becomes 10.00.
        if (remaining < part + tolerance)
            part = remaining;
        remaining -= part;
        // Once the gross is used up, a further positive tax value comes out as zero and gets no
        // entry.
        if (!part.isZero())
            parts.append(Part{part, value.rate});
    }
    if (!remaining.isZero())
        parts.append(Part{remaining, std::nullopt});
    return parts;
}

std::optional<QString> ExportDatev::invoiceId(const DocumentEntity* document)
{
    // The title and then the uid step in only when the text before them is empty. A name without a
    // single allowed character does not fall back to the title; it gives no id.
    QString text = document->name();
    if (text.isEmpty())
        text = document->title();
    if (text.isEmpty())
        text = document->uid();
    static const QRegularExpression allowed(QStringLiteral("[a-zA-Z0-9$&%*+\\-/]{1,12}"));
    // The pattern is not anchored, so it finds the first run of allowed characters and stops after
    // 12: "Rechnung 2024" gives "Rechnung", "INV-2024-000123" gives "INV-2024-000".
    const QRegularExpressionMatch match = allowed.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

Result<ExportDatev::Written> ExportDatev::writeArchives(const QList<DocumentEntity*>& documents, const QString& folder,
                                                        const Settings& settings)
{
    // Both skeletons are loaded before anything is written, so a missing one leaves the target
    // folder untouched.
    const Result<Skeleton> archiveSkeleton = loadSkeleton(QStringLiteral(":/export/DATEV-Docs-Template.xml"));
    if (!archiveSkeleton)
        return archiveSkeleton.error();
    const Result<Skeleton> ledgerSkeleton = loadSkeleton(QStringLiteral(":/export/DATEV-Ledger-Template.xml"));
    if (!ledgerSkeleton)
        return ledgerSkeleton.error();

    Written written;
    QList<DocumentEntity*> bookable;
    for (DocumentEntity* document : documents) {
        const std::optional<Decimal> gross = document->gross();
        const QString pdf = settings.pdfFile ? settings.pdfFile(document) : DocumentEntityAccessors::qzAssetFileUrl(document).toLocalFile();
        // The second loop relies on this filter: it dereferences gross() without a check and
        // formats the date. Filtering first also means that skipped documents take no place in a
        // batch. An amount that rounds to zero, such as 0.004, is skipped as well.
        if (!gross || gross->isNaN() || twoDigits(*gross).isZero() || !document->date().isValid() || pdf.isEmpty() || !QFileInfo(pdf).isFile()) {
            // The uid only: nothing of the document's content goes into the log.
            logInfo(QStringLiteral("Skip export of %1"), document->uid());
            written.skippedUids.append(document->uid());
            continue;
        }
        bookable.append(document);
    }
    if (bookable.isEmpty())
        return Error::withMessage(lc(QStringLiteral("No document can be booked: each needs an amount, a date and a PDF file.")));

    // With a limit of n documents, 2n + 1 bookable ones give three archives, the last holding a
    // single document.
    for (qsizetype first = 0, number = 1; first < bookable.size(); first += maxDocumentsPerArchive, ++number) {
        const QString work = QDir(folder).filePath(QStringLiteral(".datev.%1").arg(uuidShort()));
        if (!QDir().mkpath(work))
            return Error::withMessage(lc(QStringLiteral("Folder creation did fail.")));
        // Runs at the end of each batch, after zipping, and on the early returns below, so the
        // unzipped copies are removed after an error too.
        auto cleanup = qScopeGuard([&work] { QDir(work).removeRecursively(); });

        QByteArray archiveXml;
        QXmlStreamWriter archive(&archiveXml);
        archive.setAutoFormatting(true);
        archive.writeStartDocument();
        startRoot(archive, *archiveSkeleton);
        archive.writeAttribute(QStringLiteral("generatingSystem"), settings.generatingSystem);
        archive.writeStartElement(QStringLiteral("header"));
        archive.writeTextElement(QStringLiteral("date"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
        archive.writeEndElement();
        archive.writeStartElement(QStringLiteral("content"));

        const qsizetype end = std::min<qsizetype>(first + maxDocumentsPerArchive, bookable.size());
        for (qsizetype i = first; i < end; ++i) {
            const DocumentEntity* document = bookable[i];
            const bool credit = DocumentEntityAmounts::isCredit(document);
            // The PDF, the ledger file and their entries in document.xml all use this id, which
            // ties them together. QFile::copy does not overwrite, so a repeated id would end the
            // run instead of replacing another document's PDF.
            const QString id = uuidShort().chopped(12);
            const QString pdf = settings.pdfFile ? settings.pdfFile(document) : DocumentEntityAccessors::qzAssetFileUrl(document).toLocalFile();
            if (!QFile::copy(pdf, QDir(work).filePath(id + QStringLiteral(".pdf"))))
                return Error::withMessage(lc(QStringLiteral("The PDF file of %1 could not be copied.")).arg(document->uid()));

            const QString ledgerName = credit ? QStringLiteral("accountsReceivableLedger") : QStringLiteral("accountsPayableLedger");
            archive.writeStartElement(QStringLiteral("document"));
            archive.writeStartElement(QStringLiteral("extension"));
            archive.writeAttribute(QStringLiteral("xsi:type"), ledgerName);
            archive.writeAttribute(QStringLiteral("datafile"), id + QStringLiteral(".xml"));
            // Attributes can follow writeEmptyElement because Qt's writer finishes the tag only
            // when the next content is written.
            archive.writeEmptyElement(QStringLiteral("property"));
            archive.writeAttribute(QStringLiteral("value"), document->date().toString(QStringLiteral("yyyy-MM")));
            archive.writeAttribute(QStringLiteral("key"), QStringLiteral("1"));
            archive.writeEmptyElement(QStringLiteral("property"));
            archive.writeAttribute(QStringLiteral("value"), credit ? QStringLiteral("Ausgangsrechnungen") : QStringLiteral("Eingangsrechnungen"));
            archive.writeAttribute(QStringLiteral("key"), QStringLiteral("3"));
            archive.writeEndElement();
            // The extension above names the ledger file, this one the PDF of the same document.
            archive.writeEmptyElement(QStringLiteral("extension"));
            archive.writeAttribute(QStringLiteral("xsi:type"), QStringLiteral("File"));
            archive.writeAttribute(QStringLiteral("name"), id + QStringLiteral(".pdf"));
            archive.writeEndElement();

            // The ledger file.
            const Decimal gross = twoDigits(*document->gross());
            const QString date = document->date().toString(QStringLiteral("yyyy-MM-dd"));
            QString currency = document->currencyCode();
            // The document's own currency comes first, then its default currency, then EUR, so the
            // ledger entries have a code in any case.
            if (currency.isEmpty())
                currency = document->defaultCurrencyCode();
            if (currency.isEmpty())
                currency = QStringLiteral("EUR");
            const std::optional<QString> invoice = invoiceId(document);
            QList<TaxValue> taxValues;
            // A tax value without an amount or a percentage is left out, and its share of the
            // gross goes to the entry without a rate.
            for (const TaxValueEntity* value : document->taxValues())
                if (value && value->amount() && value->percent())
                    taxValues.append(TaxValue{*value->amount(), *value->percent()});

            QByteArray ledgerXml;
            QXmlStreamWriter ledger(&ledgerXml);
            ledger.setAutoFormatting(true);
            ledger.writeStartDocument();
            startRoot(ledger, *ledgerSkeleton);
            ledger.writeAttribute(QStringLiteral("generator_info"), settings.generatorInfo);
            ledger.writeAttribute(QStringLiteral("generating_system"), settings.generatingSystem);
            ledger.writeStartElement(QStringLiteral("consolidate"));
            // Written from the same rounded gross that splitGross divides, so the total matches
            // the sum of the entries below.
            ledger.writeAttribute(QStringLiteral("consolidatedAmount"), stringValueWithPeriod(gross));
            ledger.writeAttribute(QStringLiteral("consolidatedDate"), date);
            ledger.writeAttribute(QStringLiteral("consolidatedCurrencyCode"), document->currencyCode().isEmpty() ? currency : document->currencyCode());
            if (invoice)
                ledger.writeAttribute(QStringLiteral("consolidatedInvoiceId"), *invoice);
            const SenderEntity* sender = document->sender();
            const QString senderTitle = sender ? sender->title() : QString();
            const QString iban = DocumentEntityAccessors::iban(document);
            for (const Part& part : splitGross(gross, taxValues)) {
                ledger.writeStartElement(ledgerName);
                ledger.writeTextElement(QStringLiteral("date"), date);
                ledger.writeTextElement(QStringLiteral("amount"), stringValueWithPeriod(part.amount));
                // The remainder that no tax value covers has no rate, and its entry no tax
                // element.
                if (part.rate)
                    ledger.writeTextElement(QStringLiteral("tax"), stringValueWithPeriod(*part.rate));
                ledger.writeTextElement(QStringLiteral("currencyCode"), currency);
                // Without an invoice id the attribute above is left out, but the entries still
                // carry a placeholder.
                ledger.writeTextElement(QStringLiteral("invoiceId"), leftCodePoints(invoice.value_or(QStringLiteral("Unbekannt")), 12));
                // The interface's order: the name of the other party, then the IBAN.
                if (!senderTitle.isEmpty())
                    ledger.writeTextElement(credit ? QStringLiteral("customerName") : QStringLiteral("supplierName"), leftCodePoints(senderTitle, 50));
                if (!iban.isEmpty())
                    ledger.writeTextElement(QStringLiteral("iban"), iban);
                ledger.writeEndElement();
            }
            ledger.writeEndElement();
            ledger.writeEndDocument();
            if (const Result<void> saved = saveXml(QDir(work).filePath(id + QStringLiteral(".xml")), ledgerXml); !saved)
                return saved.error();
        }
        archive.writeEndElement();  // content
        // Also closes the root element, which startRoot opened.
        archive.writeEndDocument();
        if (const Result<void> saved = saveXml(QDir(work).filePath(QStringLiteral("document.xml")), archiveXml); !saved)
            return saved.error();

        // The first archive has no number, the next ones are "DATEV 2.zip", "DATEV 3.zip" and so
        // on.
        const QString name = number == 1 ? QStringLiteral("DATEV.zip") : QStringLiteral("DATEV %1.zip").arg(number);
        // The ledger files, PDFs and document.xml must all be in the working folder by now. If
        // this fails, archives of earlier batches stay in the target folder, though the caller
        // gets only the error.
        if (const Result<void> zipped = ExportZip::zipFolder(work, QDir(folder).filePath(name)); !zipped)
            return zipped.error();
        written.archives.append(name);
    }
    return written;
}
