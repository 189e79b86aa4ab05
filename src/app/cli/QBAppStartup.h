#pragma once

#include <memory>

class QBUserDefaults;
class QString;

// What every run of the program installs before it opens a library.
class QBAppStartup {
public:
    QBAppStartup() = delete;

    // The import, sync and export services and the receipt parser's reading of the user defaults.
    // Each installs the same again when called again.
    static void installServices();
    // Makes the persistent user defaults at the path, registers the application's defaults
    // ("Beta" too in a beta version) and installs the store as the standard one.
    static std::shared_ptr<QBUserDefaults> installUserDefaults(const QString& path);
};
