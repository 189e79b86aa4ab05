#pragma once

#include "pdf/SmartFoundPage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The text found in a document, page by page. Documents read from a PDF's own text have
// `source` "pdf" and the PDF's author and creator (empty texts when the PDF has none).
struct SmartFoundDocument {
    std::optional<QString> author = std::nullopt;
    std::optional<QString> creator = std::nullopt;
    std::optional<QString> source = std::nullopt;
    std::optional<QList<SmartFoundPage>> pages = std::nullopt;

    // As SmartFoundPage::from(), toData() and toString().
    static std::optional<SmartFoundDocument> from(const QByteArray& jsonData);
    std::optional<QByteArray> toData(bool pretty = false) const;
    QString toString(bool pretty = false) const;
};
