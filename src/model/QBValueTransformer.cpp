/*
 * Creates value transformers from their class names. A fixed table holds the model's own classes,
 * and a second table, guarded by a mutex, holds makers that other code registers at run time. A
 * lookup tries the fixed table first and then the registered one, so registering a built-in name
 * does not change what that name gives. The caller owns the new instance it receives.
 */
#include "model/QBValueTransformer.h"

#include "model/QBAmountDefaultCurrencyAfterTransformer.h"
#include "model/QBAmountDefaultCurrencyTransformer.h"
#include "model/QBAmountMagicTransformer.h"
#include "model/QBAmountTransformer.h"
#include "model/QBDecimalTransformer.h"
#include "model/QBExchangeTransformer.h"
#include "model/QBIBANTransformer.h"
#include "model/QBIntegerNumberTransformer.h"
#include "model/QBLongDateTransformer.h"
#include "model/QBNOTransformer.h"
#include "model/QBPercentTransformer.h"
#include "model/QBRelativeDateTransformer.h"
#include "model/QBShortDateTransformer.h"
#include "model/QBStringTransformer.h"
#include "model/QBTagsTransformer.h"
#include "model/QBUppercaseTransformer.h"
#include "model/QBYESTransformer.h"

#include <QHash>
#include <QMutex>

#include <functional>

namespace {

// Guards the table of registered makers; hold it for as long as the reference from
// registeredMakers() is in use.
QMutex registeredMutex;
QHash<QString, std::function<std::unique_ptr<QBValueTransformer>()>>& registeredMakers()
{
    // Built on first use, so code that registers during static initialisation finds a constructed
    // table whatever the order of the source files.
    static QHash<QString, std::function<std::unique_ptr<QBValueTransformer>()>> makers;
    return makers;
}

}  // namespace

void QBValueTransformer::registerValueTransformer(const QString& name, std::function<std::unique_ptr<QBValueTransformer>()> maker)
{
    const QMutexLocker lock(&registeredMutex);
    // Registering a name again replaces its earlier maker.
    registeredMakers().insert(name, std::move(maker));
}

std::unique_ptr<QBValueTransformer> QBValueTransformer::valueTransformerForName(const QString& name)
{
    using Maker = std::function<std::unique_ptr<QBValueTransformer>()>;
    // Filled once, under the language's thread-safe static initialisation, and constant
    // afterwards, so looking up a built-in name needs no lock.
    static const QHash<QString, Maker> makers = [] {
        QHash<QString, Maker> table;
        // The pointer argument only tells the compiler what T is; it is null and is never
        // dereferenced. The class name is spelled out as text and must match the type beside it.
        auto add = [&table]<typename T>(const char* className, T*) {
            table.insert(QString::fromLatin1(className), [] { return std::make_unique<T>(); });
        };
        add("QBDecimalTransformer", static_cast<QBDecimalTransformer*>(nullptr));
        add("QBAmountTransformer", static_cast<QBAmountTransformer*>(nullptr));
        add("QBAmountMagicTransformer", static_cast<QBAmountMagicTransformer*>(nullptr));
        add("QBAmountDefaultCurrencyTransformer", static_cast<QBAmountDefaultCurrencyTransformer*>(nullptr));
        add("QBAmountDefaultCurrencyAfterTransformer", static_cast<QBAmountDefaultCurrencyAfterTransformer*>(nullptr));
        add("QBExchangeTransformer", static_cast<QBExchangeTransformer*>(nullptr));
        add("QBPercentTransformer", static_cast<QBPercentTransformer*>(nullptr));
        add("QBShortDateTransformer", static_cast<QBShortDateTransformer*>(nullptr));
        add("QBLongDateTransformer", static_cast<QBLongDateTransformer*>(nullptr));
        add("QBRelativeDateTransformer", static_cast<QBRelativeDateTransformer*>(nullptr));
        add("QBTagsTransformer", static_cast<QBTagsTransformer*>(nullptr));
        add("QBIBANTransformer", static_cast<QBIBANTransformer*>(nullptr));
        add("QBUppercaseTransformer", static_cast<QBUppercaseTransformer*>(nullptr));
        add("QBStringTransformer", static_cast<QBStringTransformer*>(nullptr));
        add("QBIntegerNumberTransformer", static_cast<QBIntegerNumberTransformer*>(nullptr));
        add("QBYESTransformer", static_cast<QBYESTransformer*>(nullptr));
        add("QBNOTransformer", static_cast<QBNOTransformer*>(nullptr));
        return table;
    }();
    const auto maker = makers.constFind(name);
    if (maker != makers.constEnd())
        return maker.value()();
    // The maker is copied out under the lock and called after its release. QMutex is not
    // recursive, so a maker that itself registers or looks up a registered name would otherwise
    // deadlock.
    std::function<std::unique_ptr<QBValueTransformer>()> registered;
    {
        const QMutexLocker lock(&registeredMutex);
        registered = registeredMakers().value(name);
    }
    // For an unknown name, value() gives an empty function, which must not be called; the answer
    // is then a null pointer.
    return registered ? registered() : nullptr;
}
