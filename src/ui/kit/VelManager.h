#pragma once

#include <QString>

// The program's anonymous user id: made once (a short unique id), kept in the user defaults
// ("VelUserID") and the same in every later run. It identifies no person.
class VelManager {
public:
    VelManager() = delete;
    static QString userID();
};
