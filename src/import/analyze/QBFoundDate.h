#pragma once

#include "import/analyze/QBFoundElement.h"

#include <QDateTime>

// A date found on a page: the day it stands for and the text it was written as.
class QBFoundDate : public QBFoundElement {
public:
    QBFoundDate() = default;
    explicit QBFoundDate(const QDateTime& date) : m_date(date) {}

    const QDateTime& date() const { return m_date; }
    void setDate(const QDateTime& date) { m_date = date; }
    const QString& dateString() const { return m_dateString; }
    void setDateString(const QString& text) { m_dateString = text; }

    // Earlier pages weigh more, then higher boxes, then boxes further right:
    // (10000 − page) × 10,000,000 + y × 10,000 + x, truncated toward zero.
    std::int64_t sortWeight() const;

    Value value() const override { return m_date.isValid() ? Value(m_date) : Value(); }
    QString description() const override;
    // Adds "sortWeight".
    Value::Dictionary jsonObject() const override;

    // Adds "date" and "dateString".
    QString className() const override { return QStringLiteral("QBFoundDate"); }
    QStringList classChain() const override
    {
        return {className(), QStringLiteral("QBFoundElement"), QStringLiteral("NSObject")};
    }
    void encode(KeyedArchiver& archiver) const override;
    Result<void> decode(KeyedUnarchiver& unarchiver);

private:
    QDateTime m_date;
    QString m_dateString;
};

using QBFoundDatePtr = std::shared_ptr<QBFoundDate>;
