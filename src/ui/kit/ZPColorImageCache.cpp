/*
 * Looks up and stores tinted images in one process-wide two-level hash; both calls assert the main
 * thread, as the hash has no lock.
 */
#include "ui/kit/ZPColorImageCache.h"

#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBImageDrawing.h"

ZPColorImageCache& ZPColorImageCache::sharedCache()
{
    static ZPColorImageCache cache;
    return cache;
}

QString ZPColorImageCache::tintKey(const QColor& color, const QSize& size)
{
    return QStringLiteral("%1-{%2, %3}").arg(colorKey(color)).arg(size.width()).arg(size.height());
}

QImage ZPColorImageCache::image(const QString& name, const QString& key) const
{
    velAssertMain();
    const auto names = m_cache.constFind(name);
    if (names == m_cache.constEnd())
        return {};
    return names->value(key);
}

void ZPColorImageCache::insert(const QString& name, const QString& key, const QImage& image)
{
    velAssertMain();
    // Creates the inner hash when the name is new; an equal key replaces its image.
    m_cache[name].insert(key, image);
}
