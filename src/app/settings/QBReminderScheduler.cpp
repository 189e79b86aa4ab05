/*
 * Holds the one shared scheduler, whose functions stay empty until setShared replaces it, so
 * callers must test each before calling.
 */
#include "app/settings/QBReminderScheduler.h"

namespace {

QBReminderScheduler& current()
{
    static QBReminderScheduler scheduler;
    return scheduler;
}

}  // namespace

const QBReminderScheduler& QBReminderScheduler::shared()
{
    return current();
}

void QBReminderScheduler::setShared(QBReminderScheduler scheduler)
{
    current() = std::move(scheduler);
}
