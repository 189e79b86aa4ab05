/*
 * Answers application-wide questions about currencies, calendar periods, paper size and folders.
 * The default currency is read from the first open library's settings on every call, so it follows
 * whichever library comes first, and it also steers the pop-up list and the fetch of used
 * currencies. Period filters and titles cut the year into the same blocks of stepMode months, so
 * their arithmetic has to stay in step. The constant tables are built on first use and kept until
 * the process ends.
 */
#include "model/QBGlobal.h"

#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "model/QBPeriodPredicate.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Formatters.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelQueue.h"
#include "platform/store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QPageSize>
#include <QSet>

#include <algorithm>

namespace {

const QString currencyKey = QStringLiteral("QBDefaultCurrency");

// The literals are joined into one text and split at blanks, so every line but the last must end
// with a blank; without it "BAM" and "BAN" would become the single code "BAMBAN".
const char* const allCurrencyCodes =
    "ADP AED AFA AFN ALK ALL AMD ANG AOA AOK AON AOR ARA ARL ARM ARP ARS ATS AUD AWG AZM AZN BAD BAM "
    "BAN BBD BDT BEC BEF BEL BGL BGM BGN BGO BHD BIF BMD BND BOB BOL BOP BOV BRB BRC BRE BRL BRN BRR "
    "BRZ BSD BTN BUK BWP BYB BYN BYR BZD CAD CDF CHF CHW CLE CLF CLP CNH CNX CNY COP COU CRC CSD CSK "
    "CUC CUP CVE CYP CZK DDM DEM DJF DKK DOP DZD ECS ECV EEK EGP EQE ERN ESA ESB ESP ETB EUR FIM FJD "
    "FKP FRF GBP GEK GEL GHC GHS GIP GMD GNF GNS GQE GRD GTQ GWE GWP GYD HKD HNL HRD HRK HTG HUF IDR "
    "IEP ILP ILR ILS INR IQD IRR ISJ ISK ITL JMD JOD JPY KES KGS KHR KMF KPW KRH KRO KRW KWD KYD KZT "
    "LAK LBP LKR LRD LSL LSM LTL LTT LUC LUF LUL LVL LVR LYD MAD MAF MCF MDC MDL MGA MGF MKD MKN MLF "
    "MMK MNT MOP MRO MRU MTL MTP MUR MVP MVR MWK MXN MXP MXV MYR MZE MZM MZN NAD NGN NIC NIO NLG NOK "
    "NPR NZD OMR PAB PEI PEN PES PGK PHP PKR PLN PLZ PTE PYG QAR RHD ROL RON RSD RUB RUR RWF SAR SBD "
    "SCR SDD SDG SDP SEK SGD SHP SIT SKK SLL SOS SRD SRG SSP STD STN SUR SVC SYP SZL THB TJR TJS TMM "
    "TMT TND TOP TPE TRL TRY TTD TWD TZS UAH UAK UGS UGX USD USN USS UYI UYP UYU UZS VEB VEF VND VNN "
    "VUV WST XAF XAG XAU XBA XBB XBC XBD XCD XDR XEU XFO XFU XOF XPD XPF XPT XRE XSU XTS XUA XXX YDD "
    "YER YUD YUM YUN YUR ZAL ZAR ZMK ZMW ZRN ZRZ ZWD ZWL ZWR BTC BTS DASH DOGE EAC EMC ETH FCT FTC LTC "
    "NMC NVC NXT PPC STR VTC XMR XPM XRP";

QBBillvaneSettings* openLibrarySettings()
{
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::firstOpenLibrary();
    return library ? library->settings() : nullptr;
}

}  // namespace

QBGlobal& QBGlobal::sharedObject()
{
    // The instance is created on the first call and never deleted, so its address stays valid even
    // while other static objects are destroyed at exit.
    static QBGlobal* instance = new QBGlobal();
    return *instance;
}

std::optional<QString> QBGlobal::currentCurrencyCode() const
{
    QBBillvaneSettings* settings = openLibrarySettings();
    if (!settings)
        return std::nullopt;
    const Value code = settings->objectForKeyedSubscript(currencyKey);
    // A setting that is absent or not a text gives the same answer as having no open library.
    if (!code.isString())
        return std::nullopt;
    return code.stringValue();
}

void QBGlobal::setCurrentCurrencyCode(const QString& code)
{
    QBBillvaneSettings* settings = openLibrarySettings();
    if (!settings)
        return;
    // The two signals bracket the store, so listeners can read the old code in the first and the
    // new one in the second. Both are sent even when the code is unchanged. A null code stores an
    // empty Value, while an empty but non-null text is stored as text.
    emit currentCurrencyCodeWillChange();
    settings->setObject(code.isNull() ? Value() : Value(code), currencyKey);
    emit currentCurrencyCodeChanged();
}

const QStringList& QBGlobal::supportedUTFileTypes()
{
    static const QStringList types = {
        QStringLiteral("com.adobe.pdf"), QStringLiteral("public.image"),         QStringLiteral("public.html"),
        QStringLiteral("public.xml"),    QStringLiteral("com.apple.mail.email"), QStringLiteral("com.apple.mail.emlx"),
    };
    return types;
}

Value QBGlobal::currencyItem(const QString& code)
{
    return Value(Value::Dictionary{{QStringLiteral("name"), Value(code)}});
}

Value::Array QBGlobal::supportedCurrencies() const
{
    Value::Array items;
    // Without a default currency the list simply starts with the used ones. The last part holds
    // every known code, so the default and used codes normally appear a second time below the
    // separator.
    if (const std::optional<QString> code = currentCurrencyCode())
        items.append(currencyItem(*code));
    items.append(supportedCurrenciesUsed());
    items.append(currencyItem(QStringLiteral("---")));
    items.append(supportedCurrenciesAll());
    return items;
}

Value::Array QBGlobal::supportedCurrenciesUsed() const
{
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::firstOpenLibrary();
    const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
    const std::optional<QString> defaultCode = currentCurrencyCode();
    if (!moc)
        return {};
    const std::optional<QList<ManagedObject*>> documents = moc->qzFetch(
        QStringLiteral("DocumentEntity"),
        Predicate::withFormat(QStringLiteral("archived <> TRUE AND currencyCode <> %@ AND confirmed == TRUE"),
                              {defaultCode ? PropertyValue(*defaultCode) : PropertyValue()}));
    // A failed fetch gives an empty list, just like a library without foreign documents; the
    // caller cannot tell the two apart.
    if (!documents)
        return {};
    // Many documents share a currency, so the set drops the duplicates. It has no defined order,
    // which is why the codes are sorted afterwards.
    QSet<QString> codes;
    for (ManagedObject* document : *documents) {
        const Value code = document->primitiveValueForKey(QStringLiteral("currencyCode")).value();
        if (code.isString())
            codes.insert(code.stringValue());
    }
    QStringList sorted(codes.begin(), codes.end());
    std::sort(sorted.begin(), sorted.end());
    Value::Array items;
    for (const QString& code : sorted)
        items.append(currencyItem(code));
    return items;
}

const Value::Array& QBGlobal::supportedCurrenciesAll()
{
    static const Value::Array items = [] {
        QStringList codes = QString::fromLatin1(allCurrencyCodes).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The source text is not in order throughout: the codes from BTC on come after ZWR.
        // Sorting puts BTC between BSD and BTN.
        std::sort(codes.begin(), codes.end());
        Value::Array list;
        for (const QString& code : codes)
            list.append(currencyItem(code));
        return list;
    }();
    return items;
}

void QBGlobal::doUpdateSupportedCurrencies()
{
    // The lambda keeps a bare this, which holds because the shared instance is never deleted.
    VelQueue::main([this] { emit supportedCurrenciesChanged(); }, true);
}

int QBGlobal::specialDecimalPlacesForCurrency(const QString& code)
{
    static const QHash<QString, int> places = [] {
        QHash<QString, int> table;
        for (const char* c : {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW", "PYG", "RWF", "UGX", "UYI",
                              "VND", "VUV", "XAF", "XOF", "XPF"})
            table.insert(QString::fromLatin1(c), 0);
        for (const char* c : {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"})
            table.insert(QString::fromLatin1(c), 3);
        for (const char* c : {"CLF", "UYW"})
            table.insert(QString::fromLatin1(c), 4);
        return table;
    }();
    // The lookup is case-sensitive and falls back to 2, so "JPY" gives 0 but "jpy" gives 2.
    return places.value(code, 2);
}

const QMap<int, QStringList>& QBGlobal::datePeriodNames()
{
    // The keys are step modes, and each list must hold 12 divided by the key names, since
    // titleForDate indexes it by block number. The names are localized once, on the first call.
    static const QMap<int, QStringList> names = {
        {1, DateFormatter::monthSymbols()},
        {3, DateFormatter::quarterSymbols()},
        {4, {lc(QStringLiteral("1st trimester")), lc(QStringLiteral("2nd trimester")), lc(QStringLiteral("3rd trimester"))}},
        {6, {lc(QStringLiteral("1st semester")), lc(QStringLiteral("2nd semester"))}},
    };
    return names;
}

PredicatePtr QBGlobal::predicateForDate(const QDateTime& date, int stepMode)
{
    const int month = monthOfYear(date);
    // Integer division rounds down to the start of the block: August with step 3 gives 1 + (7 / 3)
    // * 3 = 7, so the period starts in July. Step 0 starts at January and must be tested first, as
    // it would divide by zero.
    const int first = stepMode == 0 ? 1 : 1 + ((month - 1) / stepMode) * stepMode;
    return predicateWithYear(yearOfCommonEra(date), first, stepMode);
}

QString QBGlobal::titleForDate(const QDateTime& date, int stepMode)
{
    const int month = monthOfYear(date);
    // Zero-based block number: August with step 3 gives 7 / 3 = 2, the third quarter. A step
    // without names, 0 included, leaves the name empty, so the title is a blank and the year.
    const int index = stepMode == 0 ? 0 : (month - 1) / stepMode;
    const QStringList names = datePeriodNames().value(stepMode);
    const QString name = index >= 0 && index < names.size() ? names.at(index) : QString();
    return QStringLiteral("%1 %2").arg(name).arg(yearOfCommonEra(date));
}

QRectF QBGlobal::defaultPaperSize()
{
    const QLocale locale;
    // Only the US measurement system selects Letter (612 by 792 points); the British imperial one
    // gets A4 like the metric locales.
    const QPageSize size(locale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter : QPageSize::A4);
    return QRectF(QPointF(0, 0), size.size(QPageSize::Point));
}

QUrl QBGlobal::userLibraryFolder()
{
    return userLibraryFolderForHome(QDir::homePath());
}

QUrl QBGlobal::userLibraryFolderForHome(const QString& homePath)
{
    if (homePath.contains(QStringLiteral("/Containers/"))) {
        QStringList parts = homePath.split(QLatin1Char('/'));
        // A trailing slash leaves an empty last part, which would otherwise count as one of the
        // three levels. "/h/Library/Containers/x/Data/" loses Data, x and Containers and becomes
        // "/h/Library/".
        while (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        for (int i = 0; i < 3 && !parts.isEmpty(); ++i)
            parts.removeLast();
        return QUrl::fromLocalFile(parts.join(QLatin1Char('/')) + QLatin1Char('/'));
    }
    return qzFileURL(qbLibraryFolder());
}

bool QBGlobal::isInAppDir()
{
    const QString path = QDir::cleanPath(QCoreApplication::applicationDirPath());
    // The closing slash keeps the match to whole folder names, so "/optional/bin" does not count
    // as "/opt/".
    const QStringList installed = {QStringLiteral("/usr/"), QStringLiteral("/opt/"),
                                   QDir::homePath() + QStringLiteral("/.local/")};
    for (const QString& prefix : installed)
        if (path.startsWith(prefix))
            return true;
    // Compares whole path components, so "/Applications/X.app/Contents/MacOS" matches and
    // "/MyApplications/bin" does not.
    return path.split(QLatin1Char('/')).contains(QStringLiteral("Applications"));
}
