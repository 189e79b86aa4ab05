#pragma once

#include "platform/foundation/TextCheckingResult.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QMap>
#include <QString>

// A text whose characters carry named attributes, in runs: the page texts of the page text model
// carry their font under fontAttribute, the rebuilt page text its line boxes and ranges.
class QBAttributedString {
public:
    using Attributes = QMap<QString, Value>;

    // The font of the characters (QBPDFFont::toValue()).
    static inline const QString fontAttribute = QStringLiteral("QBFont");

    QBAttributedString() = default;
    explicit QBAttributedString(const QString& text, const Attributes& attributes = {});

    const QString& string() const { return m_string; }
    qsizetype length() const { return m_string.size(); }
    bool isEmpty() const { return m_string.isEmpty(); }

    // Appends text whose characters all carry `attributes` (none for an empty map).
    void append(const QString& text, const Attributes& attributes = {});
    void append(const QBAttributedString& other);

    // The attributes of the character at `index`; empty outside the text or between runs.
    Attributes attributesAtIndex(qsizetype index) const;
    // One attribute of the character at `index`; null when it has none.
    Value attribute(const QString& name, qsizetype index) const;

private:
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        Attributes attributes;
    };
    QString m_string;
    QList<Run> m_runs;  // in text order, not overlapping; characters between runs have none
};
