#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

// The shared cache of tinted copies of named images: image name → tint key → image. Entries are
// never removed.
class ZPColorImageCache {
public:
    static ZPColorImageCache& sharedCache();

    // "<colour key>-{w, h}" for a colour and an image size.
    static QString tintKey(const QColor& color, const QSize& size);

    // The cached image, or a null image.
    QImage image(const QString& name, const QString& key) const;
    void insert(const QString& name, const QString& key, const QImage& image);

private:
    ZPColorImageCache() = default;
    QHash<QString, QHash<QString, QImage>> m_cache;
};
