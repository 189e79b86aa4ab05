#pragma once

// The statistics of the dashboard: what a set of documents adds up to, as the JSON model the
// page renders. The values come from plain copies of the documents (QBDashboardDocument), read
// off the main thread through a context of the render queue's own, so the calculation touches no
// object of the main context and runs on any thread.
//
// Every sum is a Decimal, written into the model as a JSON number of its exact digits; texts are
// formatted as the amount and short-date transformers do. Amounts are in the library's default
// currency: each document contributes its normalised values (its own values in its currency at
// its own exchange rate), and a document in another currency whose rate is not known counts as
// nothing in these sums. Only the tax texts per currency use the documents' own tax amounts.

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"
#include "platform/store/ObjectID.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DocumentEntity;

// The tax amount of one VAT rate of a document.
struct QBDashboardTaxValue {
    std::optional<Decimal> percent;
    std::optional<Decimal> amount;
};

// What the dashboard and the VAT hand-off read of one document.
struct QBDashboardDocument {
    ObjectID id;
    bool receipt = true;   // no document type
    bool credit = false;   // "credit == YES"
    QDateTime date;
    QDateTime paymentDate;
    QString currencyCode;
    bool inDefaultCurrency = false;
    // The document's own values in its own currency.
    std::optional<Decimal> tax;
    std::optional<Decimal> net;
    // The exchange rate to the default currency (1 in the default currency); nothing when unknown.
    std::optional<Decimal> rate;
    // The values in the default currency.
    std::optional<Decimal> amountNormalized;
    std::optional<Decimal> netNormalized;
    std::optional<Decimal> taxNormalized;
    ObjectID category;
    QString categoryTitle;
    ObjectID sender;
    QString senderTitle;
    QList<ObjectID> tags;
    // Filled only when the tax values were asked for.
    QList<QBDashboardTaxValue> taxValues;

    // The copy of a document, its normalised values worked out against `defaultCurrency` the way
    // the document's own normalised values are (without asking the library, which belongs to the
    // main thread). Relations are read as IDs and titles (the tags only `withTags`); tax values
    // are left empty. `titleOf` answers the title of a related object (a reader keeps them in a
    // cache of its own); without it the related objects are asked.
    using TitleLookup = std::function<QString(const ObjectID&)>;
    static QBDashboardDocument from(const DocumentEntity* document, const QString& defaultCurrency,
                                    bool withTags = true, const TitleLookup& titleOf = {});

    // The stored values a copy is made of, as a document object answers them.
    struct Stored {
        bool hasDocumentType = false;
        std::optional<bool> credit;
        QDateTime date;
        QDateTime paymentDate;
        QString currencyCode;
        std::optional<Decimal> gross;
        std::optional<Decimal> tax;
        std::optional<Decimal> exchangeRate;
        std::optional<Decimal> amount;
        ObjectID category;
        ObjectID sender;
    };
    // The copy made of stored values, as `from` makes it (titles and tags left to the caller).
    static QBDashboardDocument fromStored(const ObjectID& id, Stored stored, const QString& defaultCurrency);
};

struct QBDashboardTag {
    ObjectID id;
    QString title;
};

// Everything the calculation needs besides the documents, taken on the main thread.
struct QBDashboardSettings {
    QString locale;                 // "de_DE"
    QString currency;               // the library's default currency
    bool amountsNet = false;        // DashboardAmountsNet
    bool paymentDateSignificant = false;
    QStringList monthNames;         // 13: the empty text, then January to December
    Value::Dictionary strings;      // the page's labels
    QString months;                 // localized "Months"
    QString years;                  // localized "Years"
    QString profit;                 // localized "Profit:"
    QString others;                 // localized "Others"
    QString unassigned;             // localized "Unassigned"

    // The settings of the user defaults and translations now (main thread), with the library's
    // default currency.
    static QBDashboardSettings current(const QString& currency);
    static QStringList localizedMonthNames();
};

class QBDashboardModel {
public:
    explicit QBDashboardModel(QBDashboardSettings settings);

    // The model of the documents under the node's title: the 14 keys the page reads. Only the
    // receipts count; plain documents are left out here.
    Value::Dictionary calculateValuesWithTitle(const QString& title, const QList<QBDashboardDocument>& items,
                                               const QList<QBDashboardTag>& tags) const;

    // A summary of the credit (or debit) documents among `items`.
    Value::Dictionary prepareItems(const QList<QBDashboardDocument>& items, bool credit) const;
    // One entry per tag of the library, sorted by title.
    Value::Array calculateTags(const QList<QBDashboardDocument>& items, const QList<QBDashboardTag>& tags) const;
    // The tax balance per currency as text ("<br>" between currencies).
    QString calculateTaxesForItems(const QList<QBDashboardDocument>& items, bool flipSign) const;
    // The summed amount: the net or the gross in the default currency, by DashboardAmountsNet.
    Decimal sumNormalizedOfObj(const QList<QBDashboardDocument>& items) const;

    // The date that decides a document's place in time, and the one that files it under a bar
    // (invalid: under none).
    QDateTime significantDate(const QBDashboardDocument& document) const;
    QDateTime periodDate(const QBDashboardDocument& document) const;

    // Texts as the amount and short-date transformers give them (empty for nothing).
    static QString amountText(const std::optional<Decimal>& amount);
    static QString dateText(const QDateTime& date);

private:
    // The documents are handled by reference: a selection can hold 100,000 of them.
    using Refs = QList<const QBDashboardDocument*>;
    static Refs refs(const QList<QBDashboardDocument>& items);
    Value::Dictionary prepare(const Refs& items, bool credit) const;
    Value::Array tagEntries(const Refs& items, const QList<QBDashboardTag>& tags) const;
    QString taxes(const Refs& items, bool flipSign) const;
    Decimal sum(const Refs& items) const;
    Value::Array groupList(const Refs& items, bool byCategory, const Decimal& total) const;
    Value::Dictionary barItem(const Decimal& credit, const Decimal& debit) const;

    QBDashboardSettings m_settings;
};
