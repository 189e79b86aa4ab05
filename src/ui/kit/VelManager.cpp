/*
 * Forwards the user id request to QBWebLink and keeps no state.
 */
#include "ui/kit/VelManager.h"

#include "model/QBWebLink.h"

QString VelManager::userID()
{
    return QBWebLink::userID();
}
