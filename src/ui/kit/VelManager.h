#pragma once

#include <QString>

// The program's anonymous user id (QBWebLink::userID: "UpdaterAppID", else "AppUserID", else a
// new short unique id kept under "AppUserID"). It identifies no person.
class VelManager {
public:
    VelManager() = delete;
    static QString userID();
};
