#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class DocumentEntity;

// The receipt parser's finders that the model calls: the import layer installs them when the
// application starts (the model does not depend on the import). A finder that is not installed
// finds nothing.
class QBParserServices {
public:
    QBParserServices() = delete;

    // Whether the text (upper case, without blanks) is a valid IBAN.
    using IbanValidator = std::function<bool(const QString& iban)>;
    // The currency code of the first currency found in typed text, with the library's default
    // currency as the parser's default; a null text when none is found.
    using CurrencyFinder = std::function<QString(const QString& text, const QString& defaultCurrency)>;
    // The first date found in typed text (month before day when `monthFirst`), or nothing.
    using DateFinder = std::function<std::optional<QDateTime>(const QString& text, bool monthFirst)>;
    // The layout fingerprint of a document's recognised text; empty for none.
    using Fingerprint = std::function<QString(const DocumentEntity* document)>;

    static void setIbanValidator(IbanValidator validator);
    static void setCurrencyFinder(CurrencyFinder finder);
    static void setDateFinder(DateFinder finder);
    static void setFingerprint(Fingerprint fingerprint);

    static std::optional<bool> isValidIban(const QString& iban);  // nothing without a validator
    static QString findCurrency(const QString& text, const QString& defaultCurrency);
    static std::optional<QDateTime> findDate(const QString& text, bool monthFirst);
    static QString fingerprint(const DocumentEntity* document);
};
