#pragma once

#include "platform/foundation/Value.h"
#include "platform/store/ObjectID.h"
#include "platform/store/Predicate.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The answers every part of the application asks for and that belong to no single library: the
// default currency of the open library, the currency lists of the currency pop-ups, the file types
// the import accepts, the names and filters of calendar periods, the default paper size and the
// user's own data folder. One shared instance (sharedObject()); it cannot be copied or made twice.
class QBGlobal : public QObject {
    Q_OBJECT
public:
    static QBGlobal& sharedObject();

    QBGlobal(const QBGlobal&) = delete;
    QBGlobal& operator=(const QBGlobal&) = delete;

    // Constants for bindings.
    bool yes() const { return true; }
    bool no() const { return false; }
    bool debug() const { return false; }

    ObjectID currentWorkspace() const { return m_currentWorkspace; }
    void setCurrentWorkspace(const ObjectID& workspace) { m_currentWorkspace = workspace; }

    // The open library's setting "QBDefaultCurrency"; nothing when no library is open.
    std::optional<QString> currentCurrencyCode() const;
    // Stores the code as the open library's default currency (announced as a change of
    // "currentCurrencyCode"). Does nothing when no library is open.
    void setCurrentCurrencyCode(const QString& code);

    // The importable uniform type identifiers, in order.
    static const QStringList& supportedUTFileTypes();

    // A currency item: {"name": code}; the separator item has the name "---".
    static Value currencyItem(const QString& code);
    // The list of the currency pop-ups, built on every call: the current default currency, the
    // other currencies of the library's confirmed live documents, the separator, then every code.
    Value::Array supportedCurrencies() const;
    // The items of the distinct currencies of the open library's confirmed, not archived documents
    // in another currency than the default, sorted by code.
    Value::Array supportedCurrenciesUsed() const;
    // One item per known currency code, sorted by code.
    static const Value::Array& supportedCurrenciesAll();
    // Announces (on the main queue) that the currency lists changed.
    void doUpdateSupportedCurrencies();

    // The number of fraction digits amounts of the currency have: 2 unless the code is one of
    // the few with 0, 3 or 4.
    static int specialDecimalPlacesForCurrency(const QString& code);

    // Period names by the number of months a period covers (1, 3, 4 and 6), in period order.
    static const QMap<int, QStringList>& datePeriodNames();
    // The filter of the period of `stepMode` months holding the date.
    static PredicatePtr predicateForDate(const QDateTime& date, int stepMode);
    // The period's name and the year ("2nd trimester 2025").
    static QString titleForDate(const QDateTime& date, int stepMode);

    // A rectangle at the origin of the default paper size, in points.
    static QRectF defaultPaperSize();
    // The user's own data folder as a file URL.
    static QUrl userLibraryFolder();
    // The same for a given home folder: in a sandbox container ("/Containers/" in the path) the
    // home folder three levels up, else the user's own data folder.
    static QUrl userLibraryFolderForHome(const QString& homePath);
    // True when the program runs from an installed location.
    static bool isInAppDir();

signals:
    void currentCurrencyCodeWillChange();
    void currentCurrencyCodeChanged();
    void supportedCurrenciesChanged();

private:
    QBGlobal() = default;

    ObjectID m_currentWorkspace;
};
