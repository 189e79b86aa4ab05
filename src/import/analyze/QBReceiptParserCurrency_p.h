#pragma once

#include "import/analyze/QBReceiptParserCurrency.h"

#include "platform/foundation/QBRegex.h"

#include <QHash>

// The names table and expression of the currency finder, built from the built-in names and the
// currencies in use. The finder uses one shared instance; tests make their own.
class CurrencyTables {
public:
    explicit CurrencyTables(const QStringList& currenciesInUse);

    // The instance of the process, built on first use from the installed source.
    static const CurrencyTables& shared();

    QList<QBReceiptParserCurrency::Finding> findInText(const QString& text, const QString& defaultCurrency,
                                                       const QBReceiptParserCurrency::Block& block) const;

    // Lower-case key -> currency code.
    const QHash<QString, QString>& names() const { return m_names; }
    const QBRegex& expression() const { return m_expression; }

private:
    QHash<QString, QString> m_names;
    QBRegex m_expression;
};
