/*
 * Holds the process-wide updater and reporter, each starting as the plain do-nothing object, and
 * the replaceable test for the Alt key. One mutex guards both service pointers; the query is read
 * and set without it.
 */
#include "app/shell/QBShellServices.h"

#include <QGuiApplication>

#include <mutex>

namespace {

std::mutex servicesMutex;

std::shared_ptr<QBUpdaterServices>& updater()
{
    static std::shared_ptr<QBUpdaterServices> installed = std::make_shared<QBUpdaterServices>();
    return installed;
}

std::shared_ptr<QBReporterServices>& reporter()
{
    static std::shared_ptr<QBReporterServices> installed = std::make_shared<QBReporterServices>();
    return installed;
}

QBLaunchModifiers::Query& modifierQuery()
{
    static QBLaunchModifiers::Query installed;
    return installed;
}

}  // namespace

// The lock covers only the lookup. The reference is valid while the object is installed or
// otherwise owned, so do not keep it across setShared().
QBUpdaterServices& QBUpdaterServices::shared()
{
    std::lock_guard lock(servicesMutex);
    return *updater();
}

void QBUpdaterServices::setShared(std::shared_ptr<QBUpdaterServices> updater_)
{
    std::lock_guard lock(servicesMutex);
    // Null puts the plain object back, so shared() still has something to return.
    updater() = updater_ ? std::move(updater_) : std::make_shared<QBUpdaterServices>();
}

QBReporterServices& QBReporterServices::shared()
{
    std::lock_guard lock(servicesMutex);
    return *reporter();
}

void QBReporterServices::setShared(std::shared_ptr<QBReporterServices> reporter_)
{
    std::lock_guard lock(servicesMutex);
    reporter() = reporter_ ? std::move(reporter_) : std::make_shared<QBReporterServices>();
}

bool QBLaunchModifiers::altHeld()
{
    if (modifierQuery())
        return modifierQuery()();
    // Wayland gives no keyboard state before a window has focus.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        return false;
    // Asks for the current key state, since no key event may have arrived yet at launch.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

void QBLaunchModifiers::setQuery(Query query)
{
    modifierQuery() = std::move(query);
}
