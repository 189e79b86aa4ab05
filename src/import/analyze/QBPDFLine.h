#pragma once

#include "import/analyze/QBAttributedString.h"

#include "platform/foundation/TextCheckingResult.h"

#include <QRectF>
#include <QString>

#include <mutex>

// One text line of a page: its normalised text, its box on the page and where its characters
// stand in the engine's text of the page. The three stored values may be read from any thread.
class QBPDFLine {
public:
    static inline const QString lineBoxAttribute = QStringLiteral("QBPDFLineBox");
    static inline const QString lineRangeAttribute = QStringLiteral("QBPDFLineRange");

    QBPDFLine() = default;
    QBPDFLine(const QBPDFLine& other) : m_fields(other.fields()) {}
    QBPDFLine& operator=(const QBPDFLine& other);

    QString string() const { return fields().string; }
    void setString(const QString& text) { update([&](Fields& f) { f.string = text; }); }
    QRectF bbox() const { return fields().bbox; }
    void setBbox(const QRectF& box) { update([&](Fields& f) { f.bbox = box; }); }
    TextRange range() const { return fields().range; }
    void setRange(const TextRange& range) { update([&](Fields& f) { f.range = range; }); }

    // The line's text with "QBPDFLineBox" (the box's text form) and "QBPDFLineRange" (the
    // range's text form) on every character; made anew on each call.
    QBAttributedString attributedString() const;

private:
    struct Fields {
        QString string;
        QRectF bbox;
        TextRange range{0, 0};
    };
    Fields fields() const
    {
        std::lock_guard lock(m_mutex);
        return m_fields;
    }
    template <typename Change>
    void update(Change change)
    {
        std::lock_guard lock(m_mutex);
        change(m_fields);
    }

    mutable std::mutex m_mutex;
    Fields m_fields;
};
