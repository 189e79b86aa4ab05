/*
 * Holds four replaceable functions behind one mutex and forwards the model's questions to them.
 * Each setter swaps one function under the lock; each query copies the whole set through current()
 * and calls its function after the lock is released. A function that was not set is a normal state
 * and yields an empty answer.
 */
#include "model/QBParserServices.h"

#include <mutex>

namespace {

struct Services {
    QBParserServices::IbanValidator iban;
    QBParserServices::CurrencyFinder currency;
    QBParserServices::DateFinder date;
    QBParserServices::Fingerprint fingerprint;
};

std::mutex servicesMutex;
Services& services()
{
    static Services instance;
    return instance;
}

// Returns by value so the copy stays usable while another thread installs a new function. Since
// std::mutex is not recursive, a finder that called back into this class under the lock would
// deadlock.
Services current()
{
    std::lock_guard lock(servicesMutex);
    return services();
}

}  // namespace

void QBParserServices::setIbanValidator(IbanValidator validator)
{
    std::lock_guard lock(servicesMutex);
    services().iban = std::move(validator);
}

void QBParserServices::setCurrencyFinder(CurrencyFinder finder)
{
    std::lock_guard lock(servicesMutex);
    services().currency = std::move(finder);
}

void QBParserServices::setDateFinder(DateFinder finder)
{
    std::lock_guard lock(servicesMutex);
    services().date = std::move(finder);
}

void QBParserServices::setFingerprint(Fingerprint fingerprint)
{
    std::lock_guard lock(servicesMutex);
    services().fingerprint = std::move(fingerprint);
}

std::optional<bool> QBParserServices::isValidIban(const QString& iban)
{
    const Services s = current();
    // Nothing, rather than false, lets callers tell an unchecked IBAN from an invalid one.
    if (!s.iban)
        return std::nullopt;
    return s.iban(iban);
}

QString QBParserServices::findCurrency(const QString& text, const QString& defaultCurrency)
{
    const Services s = current();
    return s.currency ? s.currency(text, defaultCurrency) : QString();
}

std::optional<QDateTime> QBParserServices::findDate(const QString& text, bool monthFirst)
{
    const Services s = current();
    return s.date ? s.date(text, monthFirst) : std::nullopt;
}

QString QBParserServices::fingerprint(const DocumentEntity* document)
{
    const Services s = current();
    // A null document is answered here, so the installed function never receives one.
    return s.fingerprint && document ? s.fingerprint(document) : QString();
}
