#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QBUserDefaults;

// The application's base services, one instance per process (sharedManager()). Holds the
// anonymous user id that links opened by the program carry and support requests name.
class VelManager {
public:
    using DefaultsSource = std::function<std::shared_ptr<QBUserDefaults>()>;

    // A manager over the user defaults the source answers (the standard store by default).
    explicit VelManager(DefaultsSource defaults = {});

    VelManager(const VelManager&) = delete;
    VelManager& operator=(const VelManager&) = delete;

    static VelManager& sharedManager();

    // The anonymous user id: the user default "UpdaterAppID" (an older id) when present, else
    // "AppUserID"; when neither holds one, a new short unique id stored under "AppUserID" and
    // written at once. Kept for the process once known; never empty. Any thread.
    QString userID();

private:
    DefaultsSource m_defaults;
    std::mutex m_mutex;
    QString m_userID;
};
