#pragma once

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class BankEntity;
class DocumentEntity;
class DocumentTypeEntity;
class ManagedObject;
class ManagedObjectContext;

// How a document comes into being and the accessors the inspector, the lists, the export and the
// sync bind to: kind of document, direction, deletion, the asset URL texts of its files, the
// images and the title of the document lists, and the smaller derived values.
class DocumentEntityAccessors {
public:
    DocumentEntityAccessors() = delete;

    // The uid every machine gives the default document type, so that all of them make the same.
    static inline const QString defaultDocumentTypeUid = QStringLiteral("d0c5d0c5d0c5d0c5d0c5d0c5d0c5d0c5");
    // Where the document lists show duplicates and unpaid documents.
    static inline const QString recentNodeUid = QStringLiteral("filter/recent");
    static inline const QString notPaidNodeUid = QStringLiteral("filter/notpaid");
    static constexpr qint64 duplicateStatusCode = 333;

    // A new document in the context: an unconfirmed, unstarred, live debit receipt in the
    // library's default currency. Nothing when the context cannot make one.
    static DocumentEntity* qzMakeDocumentEntityWithMOC(ManagedObjectContext* context);
    // The defaults of a new document (each only when not set yet).
    static void awakeFromInsert(DocumentEntity* document);

    // The library's default document type, found by its fixed uid or made (not saved).
    static DocumentTypeEntity* defaultDocumentType(ManagedObjectContext* context);

    static bool qzIsDocument(const DocumentEntity* document);
    // YES links the default document type, NO makes the document a receipt.
    static void setQzIsDocument(DocumentEntity* document, bool isDocument);
    static bool qzReadIsReceipt(const DocumentEntity* document);
    static bool qzIsCredit(const DocumentEntity* document);
    // Makes the document a receipt and stores the direction.
    static void setQzIsCredit(DocumentEntity* document, bool isCredit);
    // For a receipt its credit flag (0 when missing); null for a plain document.
    static Value qzReadIsCredit(const DocumentEntity* document);
    static QString qzReadCurrencyCode(const DocumentEntity* document);
    static QDateTime qzReadPaymentDate(const DocumentEntity* document);
    static std::optional<Decimal> qzReadGross(const DocumentEntity* document);
    static std::optional<Decimal> qzReadNet(const DocumentEntity* document);
    static std::optional<Decimal> qzReadTax(const DocumentEntity* document);
    static bool qzIsDeleted(const DocumentEntity* document);
    // Marks the document deleted (`rotation`) and archived.
    static void setQzIsDeleted(DocumentEntity* document, bool isDeleted);

    static QString qzAsset(const DocumentEntity* document);
    // Stores the asset URL text as given (null clears it); a text that is no asset URL is logged.
    static void setQzAsset(DocumentEntity* document, const QString& assetUrl);
    static QString qzAssetOriginal(const DocumentEntity* document);
    static void setQzAssetOriginal(DocumentEntity* document, const QString& assetUrl);
    // The local files of the assets; empty when the text is missing or no asset URL, or the
    // document belongs to no open library.
    static QUrl qzAssetFileUrl(const DocumentEntity* document);
    static QUrl qzAssetOriginalFileUrl(const DocumentEntity* document);
    static QUrl pdfFileUrl(const DocumentEntity* document) { return qzAssetFileUrl(document); }
    // The file name extension of the original's MIME type; "bin" without a readable original
    // asset URL; null when the type has no extension.
    static QString qzAssetOriginalPathExtension(const DocumentEntity* document);

    // The name of the status image of the document lists for the node `currentNodeUid` shows
    // (null text: none); `now` is the time the unpaid age is measured at.
    static QString qzConfirmedImageName(const DocumentEntity* document, const QString& currentNodeUid,
                                        const QDateTime& now = QDateTime::currentDateTime());
    // The same for the node the document's library shows now, as an image (null: none).
    static QImage qzConfirmedImage(const DocumentEntity* document);
    static QString flagImageName(const DocumentEntity* document);
    static QString creditImageName(const DocumentEntity* document);
    // The status image of that name from the program's resources (null for an unknown name).
    static QImage statusImage(const QString& name);

    // The list title: badges ("TAX" when the document has tax values, "OCR" when it was
    // recognised), then the sender's title or the document's own. The list draws each badge as
    // " TAX " in light grey on dark grey, followed by a blank, and truncates the line at its end.
    struct ListTitle {
        QStringList badges;
        QString text;

        static QString badgeText(const QString& badge) { return QStringLiteral(" %1 ").arg(badge); }
        static QColor badgeForeground() { return QColor::fromRgbF(0.902f, 0.902f, 0.902f); }
        static QColor badgeBackground() { return QColor::fromRgbF(0.2f, 0.2f, 0.2f); }
        // The whole line as plain text: each badge text and a blank, then the title.
        QString plainText() const
        {
            QString line;
            for (const QString& badge : badges)
                line += badgeText(badge) + QLatin1Char(' ');
            return line + text;
        }
    };
    static ListTitle attributedTitle(const DocumentEntity* document);

    static QString iban(const DocumentEntity* document);
    static void setIban(DocumentEntity* document, const QString& iban);
    static BankEntity* bank(const DocumentEntity* document);
    static QString ibanDefault(const DocumentEntity* document);
    static bool hasBankPaymentData(const DocumentEntity* document);
    // The last run of digits of `name` as a number (0 for none).
    static qint64 referenceNumber(const DocumentEntity* document);
    static QDateTime significantDate(const DocumentEntity* document);
    static int year(const DocumentEntity* document);
    static QString dateString(const DocumentEntity* document);
    static QString cellShortDateString(const DocumentEntity* document);
    static QUrl originalSourceFileURL(const DocumentEntity* document);

    // Clears the recognised values before a new analysis; sender, category, tags, title,
    // confirmation, payment date and files stay.
    static void resetForRescan(DocumentEntity* document);

    // The receipts among the objects, in their order.
    static QList<DocumentEntity*> qzFilterReceipts(const QList<ManagedObject*>& objects);

    static QStringList keyPathsForValuesAffectingValueForKey(const QString& key);
    // What one derived value of a document (from any of the document's tables) changes with.
    static QStringList keyPathsAffectingDerivedKey(const QString& key);
    // Every derived value of a document (money values, texts, accessors, the tag text) that a
    // change of the keys changes, also through other derived values (a changed gross changes
    // amountNormalized and with it amountString). Bound views refresh these.
    static QSet<QString> derivedKeysAffectedByKeys(const QSet<QString>& changedKeys);
};
