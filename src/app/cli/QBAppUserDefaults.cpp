/*
 * Keeps user defaults in memory in two layers, the stored values and the registered fallbacks, and
 * writes the stored layer back to a property list. A lookup tries the stored layer first. A change
 * goes into the stored values and its key into m_changed; synchronize() later replays those keys
 * over a fresh read of the file. Lookups, changes and writes share one mutex, which readFile()
 * leaves to its caller.
 */
#include "app/cli/QBAppUserDefaults.h"

#include "model/QBExchangeRate.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/VelLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QBAppUserDefaults::QBAppUserDefaults(QString path) : m_path(std::move(path))
{
    // A file that is not there yet is the normal first start: the store begins empty and nothing
    // is moved aside.
    if (!QFileInfo::exists(m_path))
        return;
    const Result<Value> read = readPlistFile(m_path);
    if (read && read->isDictionary()) {
        // Loaded values are not marked as changed, so a store that was just read writes nothing
        // when it is destroyed.
        m_values = read->dictionaryValue();
        return;
    }
    // Kept for the user to look at; the next write starts a new file.
    const QString aside = qbUnusedFileName(m_path + QStringLiteral(".unreadable"));
    logWarn(QStringLiteral("User defaults unreadable, moved aside to %1").arg(aside));
    if (!QFile::rename(m_path, aside))
        logError(QStringLiteral("Cannot move the unreadable user defaults aside"));
}

QBAppUserDefaults::~QBAppUserDefaults()
{
    // Changes not yet written get their last chance here; a failure can be logged but no longer
    // returned to anyone.
    synchronize();
}

QString QBAppUserDefaults::defaultPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral(".config"));
    // The application name must be set before this call, as it names the folder in lower case:
    // "Demo" gives demo/defaults.plist.
    return QDir(folder).filePath(QCoreApplication::applicationName().toLower() + QStringLiteral("/defaults.plist"));
}

Value QBAppUserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    if (const auto stored = m_values.constFind(key); stored != m_values.constEnd())
        return *stored;
    return m_registered.value(key);
}

void QBAppUserDefaults::setObject(const Value& value, const QString& key)
{
    std::lock_guard lock(m_mutex);
    // A null value means removal. After it, a lookup falls back to the registered default.
    if (value.isNull())
        m_values.remove(key);
    else
        m_values.insert(key, value);
    // Removed keys are recorded too; otherwise the merge would bring the old value back from the
    // file.
    m_changed.insert(key);
}

void QBAppUserDefaults::registerDefaults(const Value::Dictionary& defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        m_registered.insert(it.key(), it.value());
}

Value::Dictionary QBAppUserDefaults::readFile() const
{
    if (!QFileInfo::exists(m_path))
        return {};
    const Result<Value> read = readPlistFile(m_path);
    if (!read || !read->isDictionary())
        return {};
    return read->dictionaryValue();
}

bool QBAppUserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    if (m_changed.isEmpty())
        return true;
    // What another process wrote meanwhile stays, except for the keys changed here.
    Value::Dictionary merged = readFile();
    // Example: the file now holds A=5 and C=3, and this process set B=2 and removed C. The merge
    // writes A=5 and B=2.
    for (const QString& key : std::as_const(m_changed)) {
        if (const auto value = m_values.constFind(key); value != m_values.constEnd())
            merged.insert(key, *value);
        else
            merged.remove(key);
    }
    // A failure here or in the write leaves m_changed as it is, so the next call tries the same
    // keys again.
    if (qbMakeDirs(QFileInfo(m_path).absolutePath()).isEmpty()) {
        logError(QStringLiteral("Cannot make the folder of the user defaults"));
        return false;
    }
    const Result<void> written = writePlistFile(m_path, Value(merged));
    if (!written) {
        logError(QStringLiteral("Cannot write the user defaults: %1").arg(written.error().message));
        return false;
    }
    // Takes over the other process's values as well, so later lookups agree with the file.
    m_values = merged;
    m_changed.clear();
    return true;
}

Value::Dictionary QBAppUserDefaults::applicationDefaults()
{
    Value::Dictionary defaults;
    const auto flag = [&defaults](const char* key, bool value) { defaults.insert(QString::fromLatin1(key), Value(value)); };
    const auto number = [&defaults](const char* key, int value) { defaults.insert(QString::fromLatin1(key), Value(value)); };
    flag("DashboardAmountsNet", false);
    flag("ExportCSV", false);
    flag("ExportJSON", false);
    flag("ExportPDF", true);
    flag("ExportPDFFormatted", true);
    flag("ExportXLS", true);
    flag("QBPDFAutoScales", true);
    number("QBPDFDisplayMode", 1);
    flag("PaymentDateSignificant", false);
    flag("ReminderActive", true);
    number("ReminderEndOf", 0);
    number("ReminderPeriod", 0);
    flag("ShowUnconfirmed", false);
    flag("recoCurrency", true);
    number("recoPages", 3);
    flag("recoPlainNumbers", false);
    flag("showBank", true);
    flag("showCategory", true);
    flag("showNotes", true);
    flag("showPayment", true);
    flag("showReference", false);
    flag("showSender", true);
    flag("showTags", true);
    flag("showTax", true);
    flag("showTitle", false);
    flag("showWindowTitle", true);
    // Exchange rates work out of the box: the central bank's public euro reference rates.
    defaults.insert(QBExchangeRate::serviceTypeKey, Value(QBExchangeRate::euroReferenceRatesType));
    defaults.insert(QBExchangeRate::serviceUrlKey, Value(QBExchangeRate::defaultServiceUrl));
    return defaults;
}
