#pragma once

#include "ui/window/QBTreeObject.h"
#include <mutex>
// The recent imports; its hash text carries the day it was built for, so it changes at midnight.
class QBImportTreeObject : public QBTreeObject {
    QB_TREE_OBJECT(QBImportTreeObject)
public:
    using QBTreeObject::QBTreeObject;

    QString dateString() const
    {
        std::lock_guard lock(m_mutex);
        return m_dateString;
    }
    void setDateString(const QString& text)
    {
        std::lock_guard lock(m_mutex);
        m_dateString = text;
    }
    QString hashString() const override { return uid() + dateString(); }
    std::optional<QString> textForKey(const QString& key) const override
    {
        if (key == QLatin1String("dateString"))
            return dateString();
        return QBTreeObject::textForKey(key);
    }

private:
    mutable std::mutex m_mutex;
    QString m_dateString;
};
