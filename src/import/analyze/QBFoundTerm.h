#pragma once

#include "import/analyze/QBFoundElement.h"

// A total or tax keyword found on a page, with what the keyword finder reported of it
// ({"lang", "key", "weight", "type"}).
class QBFoundTerm : public QBFoundElement {
public:
    const Value::Dictionary& termInfo() const { return m_termInfo; }
    void setTermInfo(Value::Dictionary info) { m_termInfo = std::move(info); }

    QString className() const override { return QStringLiteral("QBFoundTerm"); }
    QStringList classChain() const override
    {
        return {className(), QStringLiteral("QBFoundElement"), QStringLiteral("NSObject")};
    }
    Result<void> decode(KeyedUnarchiver& unarchiver) { return decodeBase(unarchiver, *this); }

private:
    Value::Dictionary m_termInfo;
};

using QBFoundTermPtr = std::shared_ptr<QBFoundTerm>;
