/*
 * Brings the user defaults into the layout the program expects and registers fallback values.
 * setupDefaults logs the state, migrates an older layout, registers the defaults, logs again, and
 * then passes stored compression presets to the caller's reader. Last it subscribes to the
 * language notification, whose handler writes to the standard store rather than to the store
 * passed in.
 */
#include "model/QBUserDefaultsSetup.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"

#include <QVariant>

#include <mutex>

namespace {

using namespace QBDefaultsKey;

Value::Dictionary preferenceDefaults()
{
    return {{SidebarVisible, Value(true)},
            {VisionBest, Value(true)},
            {VisionLangCorrection, Value(false)},
            {languages, Value(QStringLiteral("eng"))}};
}

// The languages a notification carries, as stored: a text, or a list of texts.
Value languagesValue(const QVariant& object)
{
    // A notification without an object yields a null value, which the observer passes on to the
    // store.
    if (!object.isValid() || object.isNull())
        return Value();
    // Qt can also convert a QString to a QStringList, so the type check keeps a single text a
    // text: "eng" stays "eng", while the list {"eng", "deu"} becomes an array of two texts.
    if (object.canConvert<QStringList>() && object.userType() != QMetaType::QString) {
        Value::Array list;
        for (const QString& language : object.toStringList())
            list.append(Value(language));
        return Value(std::move(list));
    }
    return Value(object.toString());
}

void observeLanguages()
{
    static std::once_flag once;
    // setupDefaults may run more than once; without the flag, a further run would add another
    // observer and store the languages twice per notification.
    std::call_once(once, [] {
        NotificationCenter::defaultCenter().addObserver(
            nullptr, QBUserDefaultsSetup::languagesDidUpdate, nullptr,
            [](const Notification& notification) {
                QBUserDefaults::standard()->setObject(languagesValue(notification.userInfo.value(Notification::objectValueKey)),
                                                      languages);
            },
            DispatchQueue::main());
    });
}

}  // namespace

QStringList QBUserDefaultsSetup::dumpLines(const QBUserDefaults& defaults)
{
    QStringList lines;
    for (const QString& key : {AppUserDefaultsVersion, VisionLanguage, VisionBest, VisionLangCorrection, languages,
                               OCREngine, SqueezeMode, InsertNewPagesOnTop, LimitPageSize, SaveAsPDFA,
                               SaveAsPDFLinearized}) {
        const Value value = defaults.objectForKey(key);
        // The two-argument arg() fills both places in one pass, so a "%1" inside a stored value is
        // not replaced. An absent key still gets its line, such as "  OCREngine = (null)".
        lines.append(QStringLiteral("  %1 = %2").arg(key, value.isNull() ? QStringLiteral("(null)") : value.description()));
    }
    return lines;
}

void QBUserDefaultsSetup::dump(const QBUserDefaults& defaults)
{
    for (const QString& line : dumpLines(defaults))
        logInfo(line);
}

void QBUserDefaultsSetup::setupDefaults(QBUserDefaults& defaults, const SqueezeModeReader& readSqueezeModes)
{
    logInfo(QStringLiteral("Setup user defaults"));
    dump(defaults);

    // A stored version of 1 enters the migration, a stored 2 skips it.
    if (defaults.integerForKey(AppUserDefaultsVersion) < currentVersion) {
        defaults.setInteger(currentVersion, AppUserDefaultsVersion);
        // Must come before the reads below, so that a key the user never set is stored with its
        // default, for example VisionBest as true.
        defaults.registerDefaults(preferenceDefaults());
        // From now on these are the user's own values and no longer follow their defaults.
        for (const QString& key : {SidebarVisible, VisionBest, VisionLangCorrection})
            defaults.setBool(defaults.boolForKey(key), key);
        // These are rewritten as text only when they have a value, so an absent key stays absent.
        for (const QString& key : {VisionLanguage, languages, SqueezeMode})
            if (const Value value = defaults.objectForKey(key); !value.isNull())
                defaults.setObject(Value(value.stringValue()), key);
        defaults.setInteger(defaults.integerForKey(OCREngine), OCREngine);
        defaults.setBool(defaults.boolForKey(ScreenshotOrderOut), ScreenshotOrderOut);
        if (const Value value = defaults.objectForKey(SqueezeModeDefinitions); !value.isNull())
            defaults.setObject(Value(value.dataValue()), SqueezeModeDefinitions);
    }

    Value::Dictionary registered = preferenceDefaults();
    registered.insert(LimitPageSize, Value(0));
    defaults.registerDefaults(registered);
    defaults.synchronize();

    logInfo(QStringLiteral("Setup user defaults (after updates)"));
    dump(defaults);

    // Runs after the migration has rewritten the definitions as data. A failed read is logged and
    // the set-up goes on.
    if (const Value definitions = defaults.objectForKey(SqueezeModeDefinitions); !definitions.isNull() && readSqueezeModes)
        if (const Result<void> read = readSqueezeModes(definitions.dataValue()); !read)
            logWarn(QStringLiteral("Squeeze mode read error: ") + read.error().message);

    // Only a text is carried over into the registration; a list or a missing value registers
    // "eng".
    const Value current = defaults.objectForKey(languages);
    defaults.registerDefaults({{languages, current.isString() ? current : Value(QStringLiteral("eng"))}});

    observeLanguages();
}
