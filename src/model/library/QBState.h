#pragma once

#include <QString>

// The per-library view state: which source-list node's documents the list shows. Made when a
// library loads and released when it closes; the library window fills it.
class QBState {
public:
    // The uid of the node whose documents are shown ("filter/recent", "filter/notpaid", ...);
    // a null text when none is chosen.
    const QString& currentTreeObject() const { return m_currentTreeObject; }
    void setCurrentTreeObject(const QString& uid) { m_currentTreeObject = uid; }

private:
    QString m_currentTreeObject;
};
