/*
 * Registers both compiled resource collections through global functions, because Q_INIT_RESOURCE
 * cannot expand inside a namespace.
 */
#include "VanteoResources.h"

#include <QtGlobal>

static void initScripts()
{
    Q_INIT_RESOURCE(scripts);
}

static void initTranslations()
{
    Q_INIT_RESOURCE(translations);
}

void vanteoInitResources()
{
    initScripts();
    initTranslations();
}
