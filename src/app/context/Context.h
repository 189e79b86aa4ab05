#pragma once

// The shared context: the identifiers under which the program shares a folder and a defaults
// store with itself and with the maker's other programs. Nothing in the program uses it yet.

#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

class QBUserDefaults;

struct ContextInfo {
    QString sharedAppId;
    QString sharedCompanyId;
};

class Context {
public:
    explicit Context(ContextInfo info);

    // Makes the current context from `info`, replacing (and releasing) the one before.
    static std::shared_ptr<Context> setup(ContextInfo info);
    // The current context; none before the first set-up.
    static std::shared_ptr<Context> current();

    const ContextInfo& info() const { return m_info; }

    // $XDG_DATA_HOME/<sharedAppId>, made with mode 0700 on first use; none for an identifier
    // that is empty or holds "/" or "..", or when the folder cannot be made.
    std::optional<QUrl> appSharedFolder();
    // The same for <sharedCompanyId>.
    std::optional<QUrl> appSharedFolderForCompany();
    // The defaults store in <appSharedFolder>/defaults.plist; none without the folder.
    std::shared_ptr<QBUserDefaults> appSharedUserDefaults();

    // The folder for an identifier below the data home, made when absent (none as above).
    static std::optional<QString> sharedFolderPath(const QString& identifier);

private:
    ContextInfo m_info;
    std::mutex m_mutex;
    std::optional<std::optional<QUrl>> m_appFolder;
    std::optional<std::optional<QUrl>> m_companyFolder;
    std::optional<std::shared_ptr<QBUserDefaults>> m_defaults;
};
