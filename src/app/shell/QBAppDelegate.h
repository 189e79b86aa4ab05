#pragma once

// The application delegate the program uses: makes the anonymous client id "cid" once per user,
// and answers the library's questions to the delegate (QBAppDelegateServices).

#include "app/shell/CocoaAppDelegate.h"

#include <memory>

class QBUserDefaults;

class QBAppDelegate : public CocoaAppDelegate {
    Q_OBJECT

public:
    explicit QBAppDelegate(QObject* parent = nullptr);
    ~QBAppDelegate() override;

    // Stores a new client id under "cid" when it holds no text; answers the id.
    static QString ensureClientID(QBUserDefaults& defaults);

private:
    std::shared_ptr<class QBAppDelegateServices> m_services;
};
