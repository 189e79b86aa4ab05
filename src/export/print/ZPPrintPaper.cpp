/*
 * Answers which papers exist and which one is the user's, from one process-wide catalogue that can
 * be replaced at run time. Lookups by paper or printer name fetch the catalogue under a mutex,
 * then query it through their own shared pointer with the lock released; they return nothing while
 * none is installed. The default paper falls back on the locale instead, so it has an answer even
 * before install() is called.
 */
#include "export/print/ZPPrintPaper.h"

#include "export/ExportPdf.h"
#include "platform/foundation/Localization.h"

#include <QLocale>
#include <QMutex>

#include <utility>

ZPPrintPaper::ZPPrintPaper(const QString& paperName, const QString& paperDisplayName, QSizeF paperSize)
    : name(paperName), displayName(paperDisplayName)
{
    setSize(paperSize);
}

void ZPPrintPaper::setSize(QSizeF size)
{
    // Sorting the sides makes the input's orientation irrelevant: 792 by 612 and 612 by 792 both
    // give 612 by 792 as portrait. The landscape size is overwritten too, so a landscape size of
    // its own must be set after this call.
    const double shorter = std::min(size.width(), size.height());
    const double longer = std::max(size.width(), size.height());
    m_size = QSizeF(shorter, longer);
    m_landscapeSize = QSizeF(longer, shorter);
}

QString ZPPrintPaper::description() const
{
    return QStringLiteral("<ZPPrintPaper> %1 (%2) {%3, %4}")
        .arg(name, displayName)
        .arg(m_size.width())
        .arg(m_size.height());
}

ZPPrintPaper ZPPrintPaper::localePaper()
{
    const QLocale::Territory territory = QLocale().territory();
    if (territory == QLocale::UnitedStates || territory == QLocale::Canada)
        return ZPPrintPaper(QStringLiteral("na-letter"), lc(QStringLiteral("US Letter")), QSizeF(612, 792));
    return ZPPrintPaper(QStringLiteral("iso-a4"), lc(QStringLiteral("A4")), QSizeF(595, 842));
}

ZPPrintPaper ZPPrintPaper::defaultPaper()
{
    if (const auto catalogue = ZPPrintPaperCatalogue::installed()) {
        // A paper with an empty size counts as no answer, as nothing could be laid out on it.
        if (std::optional<ZPPrintPaper> paper = catalogue->defaultPaper(); paper && !paper->size().isEmpty())
            return *paper;
    }
    return localePaper();
}

std::optional<QHash<QString, ZPPrintPaper>> ZPPrintPaper::papers()
{
    const auto catalogue = ZPPrintPaperCatalogue::installed();
    if (!catalogue)
        return std::nullopt;
    return catalogue->papers();
}

std::optional<ZPPrintPaper> ZPPrintPaper::paperNamed(const QString& identifier)
{
    const std::optional<QHash<QString, ZPPrintPaper>> all = papers();
    if (!all || !all->contains(identifier))
        return std::nullopt;
    return all->value(identifier);
}

std::optional<QHash<QString, ZPPrintPaper>> ZPPrintPaper::paperSizesAndNamesForPrinter(const QString& printerName)
{
    const auto catalogue = ZPPrintPaperCatalogue::installed();
    if (!catalogue)
        return std::nullopt;
    const QHash<QString, QHash<QString, ZPPrintPaper>> printers = catalogue->printers();
    // The hash's own lookup is case-sensitive, so the keys are compared one by one; of two names
    // differing only in case, the one iterated first wins.
    for (auto it = printers.cbegin(); it != printers.cend(); ++it) {
        if (it.key().compare(printerName, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return std::nullopt;
}

namespace {

QMutex& catalogueMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<const ZPPrintPaperCatalogue>& catalogueSlot()
{
    static std::shared_ptr<const ZPPrintPaperCatalogue> slot;
    return slot;
}

}  // namespace

void ZPPrintPaperCatalogue::install(std::shared_ptr<const ZPPrintPaperCatalogue> catalogue)
{
    {
        // The lock ends with this block, because the lambda below reaches installed(), which takes
        // the same non-recursive mutex.
        QMutexLocker locker(&catalogueMutex());
        catalogueSlot() = std::move(catalogue);
    }
    // The stamped pages of the export follow the same paper.
    ExportPaper::install([] { return ZPPrintPaper::defaultPaper().size(); });
}

std::shared_ptr<const ZPPrintPaperCatalogue> ZPPrintPaperCatalogue::installed()
{
    // The pointer is copied before the lock goes, and the copy keeps the catalogue alive for the
    // caller even if another is installed meanwhile.
    QMutexLocker locker(&catalogueMutex());
    return catalogueSlot();
}

ZPPrintFixedPaperCatalogue::ZPPrintFixedPaperCatalogue(QString defaultPaperName) : m_default(std::move(defaultPaperName)) {}

QHash<QString, ZPPrintPaper> ZPPrintFixedPaperCatalogue::papers() const
{
    QHash<QString, ZPPrintPaper> all;
    all.insert(QStringLiteral("iso-a4"), ZPPrintPaper(QStringLiteral("iso-a4"), QStringLiteral("A4"), QSizeF(595, 842)));
    all.insert(QStringLiteral("na-letter"),
               ZPPrintPaper(QStringLiteral("na-letter"), QStringLiteral("US Letter"), QSizeF(612, 792)));
    return all;
}

std::optional<ZPPrintPaper> ZPPrintFixedPaperCatalogue::defaultPaper() const
{
    const QHash<QString, ZPPrintPaper> all = papers();
    // An unknown name yields nothing, which sends ZPPrintPaper::defaultPaper() on to the locale's
    // paper.
    if (!all.contains(m_default))
        return std::nullopt;
    return all.value(m_default);
}

QHash<QString, QHash<QString, ZPPrintPaper>> ZPPrintFixedPaperCatalogue::printers() const
{
    return {{QStringLiteral("Office"), papers()}};
}
