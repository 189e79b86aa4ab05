/*
 * Formats dates through a cache of formatters shared by all instances and guarded by a mutex.
 */
#include "model/QBRelativeDateTransformer.h"

#include "platform/foundation/Formatters.h"

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QTimeZone>

#include <memory>

Value QBRelativeDateTransformer::transformedValue(const Value& value) const
{
    if (!value.isDate() || !value.dateValue().isValid())
        return Value(QString(""));
    // One formatter per locale, made on first use.
    static QMutex mutex;
    // Keyed by locale name, so a changed default locale gets its own formatter instead of a stale
    // one.
    static QHash<QString, std::shared_ptr<DateFormatter>> formatters;
    const QLocale locale;
    std::shared_ptr<DateFormatter> formatter;
    {
        QMutexLocker locker(&mutex);
        std::shared_ptr<DateFormatter>& entry = formatters[locale.name()];
        if (!entry)
            entry = std::make_shared<DateFormatter>(DateFormatter::Style::Medium, DateFormatter::Style::None,
                                                    locale, QTimeZone(), true);
        // Copied under the lock, because the reference into the hash may become invalid once
        // another thread inserts.
        formatter = entry;
    }
    return Value(formatter->format(value.dateValue()));
}
