/*
 * Holds the process's current Context and gives access to its shared folders and defaults. setup()
 * replaces the current instance, and current() hands it out under a global mutex. Folders are
 * looked up or made on first request and the answer is remembered per instance under m_mutex.
 */
#include "app/context/Context.h"

#include "platform/foundation/QBUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

std::mutex currentMutex;
// A static inside the function is built on first use, whatever the order in which other files'
// statics are set up.
std::shared_ptr<Context>& currentContext()
{
    static std::shared_ptr<Context> context;
    return context;
}

QString dataHome()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    // Only an absolute path counts, as the desktop's base-directory rules say.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

}  // namespace

Context::Context(ContextInfo info) : m_info(std::move(info)) {}

std::shared_ptr<Context> Context::setup(ContextInfo info)
{
    auto context = std::make_shared<Context>(std::move(info));
    // Declared outside the locked block, so a replaced Context is released after the mutex; its
    // destruction could otherwise run with currentMutex held.
    std::shared_ptr<Context> previous;
    {
        std::lock_guard lock(currentMutex);
        previous = std::exchange(currentContext(), context);
    }
    return context;
}

std::shared_ptr<Context> Context::current()
{
    std::lock_guard lock(currentMutex);
    return currentContext();
}

// The identifier must be a single path component, so that the folder lies directly in the data
// home. Answers nothing when it is refused or the folder cannot be made.
std::optional<QString> Context::sharedFolderPath(const QString& identifier)
{
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')) || identifier.contains(QStringLiteral("..")) ||
        identifier.contains(QChar(0)))
        return std::nullopt;
    const QString path = dataHome() + QLatin1Char('/') + identifier;
    const QFileInfo existing(path);
    // exists() follows links and is false for a dangling one, hence the second test. A link is
    // refused even when it leads to a folder.
    if (existing.exists() || existing.isSymLink())
        return existing.isDir() && !existing.isSymLink() ? std::optional<QString>(path) : std::nullopt;
    // Made with owner-only access from the start, never readable by others for a moment.
    if (!QDir().mkpath(dataHome()) || ::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return std::nullopt;
    return path;
}

std::optional<QUrl> Context::appSharedFolder()
{
    std::lock_guard lock(m_mutex);
    // Two optionals: the outer one tells whether the lookup was done, the inner one whether it
    // gave a folder. A failure is therefore remembered and not tried again.
    if (!m_appFolder) {
        const std::optional<QString> path = sharedFolderPath(m_info.sharedAppId);
        m_appFolder = path ? std::optional<QUrl>(QUrl::fromLocalFile(*path)) : std::nullopt;
    }
    return *m_appFolder;
}

std::optional<QUrl> Context::appSharedFolderForCompany()
{
    std::lock_guard lock(m_mutex);
    if (!m_companyFolder) {
        const std::optional<QString> path = sharedFolderPath(m_info.sharedCompanyId);
        m_companyFolder = path ? std::optional<QUrl>(QUrl::fromLocalFile(*path)) : std::nullopt;
    }
    return *m_companyFolder;
}

std::shared_ptr<QBUserDefaults> Context::appSharedUserDefaults()
{
    // Called before locking, because appSharedFolder() takes m_mutex itself.
    const std::optional<QUrl> folder = appSharedFolder();
    std::lock_guard lock(m_mutex);
    // Without a folder a null pointer is stored, and later calls return it too.
    if (!m_defaults)
        m_defaults = folder ? std::make_shared<QBUserDefaults>(folder->toLocalFile() + QStringLiteral("/defaults.plist"))
                            : nullptr;
    return *m_defaults;
}
