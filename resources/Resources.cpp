#include "VanteoResources.h"

#include <QtGlobal>

static void initScripts()
{
    Q_INIT_RESOURCE(scripts);
}

void vanteoInitResources()
{
    initScripts();
}
