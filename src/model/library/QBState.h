#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

// The per-library view state: the source-list node whose documents the list shows. Made when a
// library loads and released when it closes; the library window fills it.
//
// The node belongs to the window; the model sees it through the small interface below and reads
// its uid ("filter/recent", "filter/notpaid", ...) to choose status images. Setting a node
// announces the change, so that values depending on "library.state.currentTreeObject" update.
// Read and set from any thread (the field is guarded); the signals come on the setting thread.
class QBState : public QObject {
    Q_OBJECT
public:
    // What the state needs of a node.
    class TreeObject {
    public:
        virtual ~TreeObject() = default;
        virtual QString uid() const = 0;
        virtual QString description() const = 0;
    };

    QBState() = default;

    std::shared_ptr<TreeObject> currentTreeObject() const;
    // The uid of the current node; a null text when none is set.
    QString currentTreeObjectUid() const;
    void setCurrentTreeObject(std::shared_ptr<TreeObject> node);

    // "<QBState: currentTreeObject=...>" with the node's description ("(null)" without one).
    QString description() const;
    // Two states are equal only when they are the same object.
    bool isEqual(const QBState* other) const { return this == other; }

signals:
    void currentTreeObjectWillChange();
    void currentTreeObjectChanged();

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<TreeObject> m_currentTreeObject;
};
