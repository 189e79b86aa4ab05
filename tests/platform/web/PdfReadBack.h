#pragma once

// What a rendered PDF holds, read back with Poppler: its text and the pixel sizes of its images.

#include "pdf/SmartPDFDocument.h"

#include <QList>
#include <QSize>
#include <QString>

inline QString pdfText(const QByteArray& pdf)
{
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
    if (!document)
        return {};
    QString text;
    for (const auto& page : document->smartPages())
        text += page->string().value_or(QString());
    return text;
}

inline QList<QSize> imageSizes(const QByteArray& pdf)
{
    QList<QSize> sizes;
    if (const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf))
        for (const auto& page : document->smartPages())
            for (const SmartImage& image : page->extractEmbeddedImages())
                if (!image.representations().isEmpty())
                    sizes.append(image.representations().first().bitmap.size());
    return sizes;
}
