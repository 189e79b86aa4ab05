#pragma once

// The column editor of the export sheet and the report window: one row per column, with its
// title and whether it is shown; rows are reordered by dragging them between other rows.
//
// A new list (setColumns(), setRepresentedObject()) is taken without a report; every later
// replacement of the list (a reorder) is reported to didChangeColConfig. Edits of a title or of
// the shown flag change the list in place; the owner stores it when its sheet closes.

#include "ui/kit/QBViewController.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QPointer>
#include <QTableView>

#include <functional>

class DocumentEntity;
class QAbstractTableModel;


class QBColumnsConfigViewController : public QBViewController {
    Q_OBJECT
public:
    explicit QBColumnsConfigViewController(QObject* parent = nullptr);
    ~QBColumnsConfigViewController() override;

    // The pasteboard type of dragged rows.
    static inline const QString rowDragType = QStringLiteral("MyDataType");

    // The stored list (anything but an array counts as none) merged with the default columns of
    // the rates and currency; the result becomes the edited list, unreported.
    void setColumns(const Value& stored, const QList<Decimal>& taxRates, const QString& currencyCode);
    // The edited list.
    Value::Array columns() const { return m_content; }

    // Starts a new list: kept, unreported.
    void setColumnList(const Value::Array& columns);
    // Replaces the list; reported unless it is the first content of a new list.
    void setContent(const Value::Array& columns);
    // Moves the column at `source` so that it lands before the row `destination` was (a drop
    // between rows), and stores the list with setContent().
    void reArrange(Value::Array list, int source, int destination);

    // The list with the column at `source` dropped above row `destination`.
    static Value::Array movedColumn(Value::Array list, int source, int destination);

    // The row values of a document for the open library's rates.
    static Value::Dictionary valuesForDocumentEntity(const DocumentEntity* document, bool sign);

    // Told of every reported change, with the new list.
    std::function<void(const Value::Array&)> didChangeColConfig;

    QTableView* tableView();

    // Used by the table's model.
    void setColumnValue(int row, const QString& key, const Value& value);

protected:
    QWidget* makeView() override;
    void viewDidAppear() override;

private:
    friend class QBColumnsModel;
    Value::Array m_content;
    bool m_initialised = false;
    QAbstractTableModel* m_model = nullptr;
    QPointer<QTableView> m_table;
};
