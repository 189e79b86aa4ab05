/*
 * Checks the library settings store against a property list in a temporary folder, and the tax and
 * country settings built on the same keyed interface. Values pass from defaults and file into
 * memory when the object is made, and go back to disk through a synchronize or a write by key. The
 * dirty flag shows whether memory is ahead of the file, so many tests check it beside the file
 * content. The country tests set a scoped locale first, because the fallback values are derived
 * from it.
 */
#include "model/QBBillvaneSettings.h"
#include "model/QBLibrarySettings.h"

#include "LibraryAccessFixture.h"

#include "platform/foundation/Plist.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using modeltest::ScopedLocale;

namespace {

// Shared by several tests as the one default. A file or a change that gives false can be told
// apart from it.
const Value::Dictionary exportSignDefaults{{QStringLiteral("ExportSign"), Value(true)}};

// A failed read is recorded without ending the test. The caller then gets an empty dictionary, so
// its own lookups fail as ordinary mismatches.
Value::Dictionary readBack(const QString& path)
{
    Result<Value> read = readPlistFile(path);
    EXPECT_TRUE(read.ok());
    return read.ok() ? read->dictionaryValue() : Value::Dictionary();
}

}  // namespace

TEST(LibrarySettings, DefaultsAreReadWithoutWritingAndWrittenWithTheFirstChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Settings.plist"));
    {
        // The inner block destroys the settings before the file is examined, so the checks below
        // depend only on what reached the disk.
        QBLibrarySettings settings(QVariant(path), exportSignDefaults);
        EXPECT_EQ(settings.objectForKeyedSubscript(QStringLiteral("ExportSign")), Value(true));
        EXPECT_FALSE(settings.dirty());
        // With nothing pending, synchronize reports success without making a file. True therefore
        // means "nothing left to write", not "the file exists".
        EXPECT_TRUE(settings.synchronize());
        EXPECT_FALSE(QFileInfo::exists(path)) << "opening and a clean synchronize never write";

        settings.setObject(Value(QStringLiteral("CHF")), QStringLiteral("QBDefaultCurrency"));
        EXPECT_TRUE(settings.dirty());
        EXPECT_FALSE(QFileInfo::exists(path)) << "a change alone does not write";
        EXPECT_TRUE(settings.synchronize());
        EXPECT_FALSE(settings.dirty());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<?xml")) << "the file is an XML property list";
    const Value::Dictionary stored = readBack(path);
    EXPECT_EQ(stored.value(QStringLiteral("ExportSign")), Value(true)) << "defaults are written too";
    EXPECT_EQ(stored.value(QStringLiteral("QBDefaultCurrency")), Value(QStringLiteral("CHF")));
}

TEST(LibrarySettings, StoredValuesReplaceDefaultsAndRemovedKeysLoseTheirDefault)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Settings.plist"));
    // The stored false contradicts the default true, which shows which side wins. "Own" exists
    // only in the file and the currency only in the defaults, so the three lookups cover each
    // source.
    ASSERT_TRUE(writePlistFile(path, Value(Value::Dictionary{{QStringLiteral("ExportSign"), Value(false)},
                                                             {QStringLiteral("Own"), Value(7)}}))
                    .ok());
    const Value::Dictionary defaults{{QStringLiteral("ExportSign"), Value(true)},
                                     {QStringLiteral("QBDefaultCurrency"), Value(QStringLiteral("EUR"))}};
    QBLibrarySettings settings(QVariant(QUrl::fromLocalFile(path)), defaults);
    EXPECT_EQ(settings[QStringLiteral("ExportSign")], Value(false));
    EXPECT_EQ(settings[QStringLiteral("QBDefaultCurrency")], Value(QStringLiteral("EUR")));
    EXPECT_EQ(settings[QStringLiteral("Own")], Value(7));

    // Setting a null value removes the key. The default does not show through again afterwards:
    // defaults are merged in once and are no fallback layer behind the stored values.
    settings.setObject(Value(), QStringLiteral("QBDefaultCurrency"));
    EXPECT_TRUE(settings[QStringLiteral("QBDefaultCurrency")].isNull());
    EXPECT_TRUE(settings.dirty());
}

TEST(LibrarySettings, ChangesAreAnnouncedOnlyWhenTheValueChanges)
{
    // A null QVariant gives settings without a file. They still take changes, announce them and
    // become dirty.
    QBLibrarySettings settings(QVariant(), exportSignDefaults);
    QStringList events;
    QObject::connect(&settings, &QBLibrarySettings::settingWillChange,
                     [&](const QString& key) { events.append(QStringLiteral("will ") + key); });
    QObject::connect(&settings, &QBLibrarySettings::settingDidChange,
                     [&](const QString& key) { events.append(QStringLiteral("did ") + key); });

    // Neither call changes anything: ExportSign is already true through its default, and removing
    // a key that is absent leaves null as null. Both must stay silent and leave the settings
    // clean.
    settings.setObject(Value(true), QStringLiteral("ExportSign"));
    settings.setObject(Value(), QStringLiteral("Missing"));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(settings.dirty());

    settings.setObject(Value(false), QStringLiteral("ExportSign"));
    EXPECT_EQ(events, QStringList({QStringLiteral("will ExportSign"), QStringLiteral("did ExportSign")}));
    EXPECT_TRUE(settings.dirty());
}

TEST(LibrarySettings, AChangeByKeyIsWrittenBeforeTheCallReturns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Settings.plist"));
    QBLibrarySettings settings(QVariant(path), exportSignDefaults);
    // Unlike setObject, which only marks the settings dirty, setValue also writes. No synchronize
    // stands between this call and the read from disk.
    settings.setValue(Value(QStringLiteral("USD")), QStringLiteral("QBDefaultCurrency"));
    EXPECT_FALSE(settings.dirty());
    EXPECT_EQ(readBack(path).value(QStringLiteral("QBDefaultCurrency")), Value(QStringLiteral("USD")));
    EXPECT_EQ(settings.valueForUndefinedKey(QStringLiteral("QBDefaultCurrency")), Value(QStringLiteral("USD")));
}

TEST(LibrarySettings, AFailedWriteKeepsTheChangePendingAndTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Settings.plist"));
    ASSERT_TRUE(writePlistFile(path, Value(Value::Dictionary{{QStringLiteral("Kept"), Value(1)}})).ok());
    QBLibrarySettings settings(QVariant(path), std::nullopt);
    // This change is valid by itself, but it shares one file with the next one. The write covers
    // the whole dictionary, so one bad entry holds back both.
    settings.setObject(Value(2), QStringLiteral("Kept"));

    // A value that a property list cannot hold fails the write (as a full disk would).
    settings.setObject(Value(Value::Array{Value(1), Value()}), QStringLiteral("Broken"));
    // synchronize reports the failure as a bool and flush as a Result. Each tries again, and
    // neither may drop the pending changes or damage the file.
    EXPECT_FALSE(settings.synchronize());
    EXPECT_FALSE(settings.flush().ok());
    EXPECT_TRUE(settings.dirty()) << "the changes are still pending";
    EXPECT_EQ(readBack(path).value(QStringLiteral("Kept")), Value(1)) << "the old file is untouched";

    // Removing the bad entry makes the dictionary writable again. Kept was not set a second time,
    // so the 2 read back below is the change that survived the failed writes.
    settings.setObject(Value(), QStringLiteral("Broken"));
    EXPECT_TRUE(settings.synchronize()) << "the next synchronize writes them";
    EXPECT_FALSE(settings.dirty());
    EXPECT_EQ(readBack(path).value(QStringLiteral("Kept")), Value(2));
}

TEST(LibrarySettings, AnUnreadableFileLeavesTheDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Settings.plist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text breaks off inside a key, so it cannot be parsed as a property list. Opening then
    // goes on with the defaults and stays clean, which leaves nothing pending that would replace
    // the file.
    file.write("<plist><dict><key>broken");
    file.close();
    QBLibrarySettings settings(QVariant(path), exportSignDefaults);
    EXPECT_EQ(settings[QStringLiteral("ExportSign")], Value(true));
    EXPECT_FALSE(settings.dirty());
}

TEST(BillvaneSettings, TaxRatesAreReadThroughTheirTextAndCachedUntilSet)
{
    // The locale supplies the country for the fallback rates. taxRates stays empty while nothing
    // is stored; taxRatesForAnalyze fills that gap with 19 and 7.
    ScopedLocale locale(QStringLiteral("de_DE"));
    QBBillvaneSettings settings;
    EXPECT_FALSE(settings.taxRates().has_value());
    EXPECT_EQ(settings.taxRatesForAnalyze(), QList<Decimal>({Decimal(19), Decimal(7)})) << "Germany's rates";

    // Integers, text and a floating-point number are all accepted. Going through text makes 5.5
    // the exact decimal 5.5 and not a binary approximation.
    settings.setTaxRates({Value(19), Value(QStringLiteral("7")), Value(5.5)});
    EXPECT_EQ(settings.taxRates(), (QList<Decimal>{Decimal(19), Decimal(7), Decimal::fromString(u"5.5")}));

    // A change through the subscript alone keeps the cached rates.
    settings.setObject(Value(Value::Array{Value(16)}), QBBillvaneSettings::ratesKey);
    EXPECT_EQ(settings.taxRates()->size(), 3);
    // Only setTaxRates renews the cache. The stored value was already 16, yet the reader kept
    // returning three rates until this call.
    settings.setTaxRates({Value(16)});
    EXPECT_EQ(settings.taxRates(), QList<Decimal>({Decimal(16)}));
}

TEST(BillvaneSettings, CountryDefaults)
{
    EXPECT_EQ(QBBillvaneSettings::currencyForCountryCode(QStringLiteral("DE")), QStringLiteral("EUR"));
    EXPECT_EQ(QBBillvaneSettings::currencyForCountryCode(QStringLiteral("CH")), QStringLiteral("CHF"));
    EXPECT_FALSE(QBBillvaneSettings::currencyForCountryCode(std::nullopt).has_value());
    {
        LogRecorder log;
        // The locale search is case-sensitive and logs a miss, while the tax table below accepts
        // "ch" in lower case.
        EXPECT_FALSE(QBBillvaneSettings::findLocaleByCountryCode(QStringLiteral("de")).has_value());
        EXPECT_TRUE(log->contains(QStringLiteral("Not able to find locale for country code: de")));
    }
    {
        ScopedLocale locale(QStringLiteral("de_CH"));
        EXPECT_EQ(QBBillvaneSettings::defaultCountryCode(), QStringLiteral("CH"));
        EXPECT_EQ(QBBillvaneSettings::defaultCurrencyCode(), QStringLiteral("CHF"));
    }
    {
        // Without a country the currency falls back to EUR, but the rates stay empty.
        ScopedLocale locale(QStringLiteral("C"));
        EXPECT_EQ(QBBillvaneSettings::defaultCurrencyCode(), QStringLiteral("EUR")) << "a locale without a country";
        EXPECT_TRUE(QBBillvaneSettings::defaultTaxRates().isEmpty());
    }
    EXPECT_TRUE(QBBillvaneSettings::taxRatesForCountryCode(QStringLiteral("US")).isEmpty()) << "not in the table";
    EXPECT_EQ(QBBillvaneSettings::taxRatesForCountryCode(QStringLiteral("ch")).first(), Decimal::fromString(u"8.1"));
}
