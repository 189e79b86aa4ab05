// The export options sheet on a library window and its column editor.

#include "ExportUIFixture.h"

#include "export/ExportColumns.h"
#include "model/QBBillvaneSettings.h"
#include "ui/export/QBColumnsConfigViewController.h"
#include "ui/export/QBExportController.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>

using namespace exportuitest;

namespace {

// Keeps the order of the list, so comparing the result checks positions as well as presence.
QStringList ids(const Value::Array& columns)
{
    QStringList out;
    for (const Value& column : columns)
        out.append(column.dictionaryValue().value(QStringLiteral("id")).stringValue());
    return out;
}

// Gives the first column with this id, or an empty dictionary when the list has none.
Value::Dictionary column(const Value::Array& columns, const QString& id)
{
    for (const Value& c : columns)
        if (c.dictionaryValue().value(QStringLiteral("id")).stringValue() == id)
            return c.dictionaryValue();
    return {};
}

// Drops the row `source` of the editor's table the way the view does: the dragged rows' data,
// then a drop at `row` (between rows) or onto `onto` (a row).
bool dropRow(QTableView* table, int source, int row, int onto = -1)
{
    // The model is called directly, without mouse events. Both cells of the row go into the data,
    // and mimeData hands its object to the caller, hence the unique_ptr.
    QAbstractItemModel* model = table->model();
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(source, 0), model->index(source, 1)}));
    if (!data || !data->hasFormat(QBColumnsConfigViewController::rowDragType))
        return false;
    // Qt tells the two kinds of drop apart by the parent: a valid parent with row -1 is a drop
    // onto that row, no parent with a row number is a drop in front of that row, and no parent
    // with row -1 is one below the last row.
    const QModelIndex parent = onto >= 0 ? model->index(onto, 1) : QModelIndex();
    if (!model->canDropMimeData(data.get(), Qt::MoveAction, onto >= 0 ? -1 : row, onto >= 0 ? -1 : 0, parent))
        return false;
    // No source row is removed afterwards, so the model has to do the whole move within the drop.
    model->dropMimeData(data.get(), Qt::MoveAction, onto >= 0 ? -1 : row, 0, parent);
    return true;
}

}  // namespace

class ExportSheetTest : public ExportUITest {
protected:
    void SetUp() override
    {
        ExportUITest::SetUp();
        sheetController = new QBExportController;
        sheetController->setLibrary(library.get());
    }
    void TearDown() override
    {
        // The controller holds a plain pointer to the library, so it has to go before the base
        // tears the library down.
        delete sheetController;
        ExportUITest::TearDown();
    }

    void showSheet()
    {
        // The sheet reports how it was closed: the tests see 1 after start and 0 after cancel.
        sheetController->beginSheet(window, [this](int code) { codes.append(code); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheetController->window()));
    }

    void click(QAbstractButton* button)
    {
        // These asserts leave only the helper. They keep a null or hidden button from being
        // clicked, while the calling test goes on with the failure recorded.
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible());
        // Clicks near the left edge, because a check box reacts only on its indicator and label,
        // and the middle of a stretched box can lie beside both.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    QBExportController* sheetController = nullptr;
    QList<int> codes;
};

TEST_F(ExportSheetTest, StartFollowsTheChosenFormatsOnly)
{
    tickOnly({});
    showSheet();
    QWidget* sheet = sheetController->window();
    EXPECT_EQ(sheet->parentWidget(), window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    QPushButton* start = sheetController->startButton();
    EXPECT_FALSE(start->isEnabled());

    // ZIP alone, and the sub-options alone, are no export.
    for (const char* key : {"ExportZIP", "ExportXLSGrouped", "ExportPDFFormatted"}) {
        defaults->setBool(true, QString::fromLatin1(key));
        // Lets the sheet take in the changed default before the next step looks at it.
        spin(5);
    }
    // The loop above switched ZIP on, so this first click takes it off and the second puts it
    // back. ZIP and the sub-options then stay on for the rest of the test.
    click(sheetController->checkBoxForKey(QStringLiteral("ExportZIP")));  // off again by the box
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("ExportZIP")));
    click(sheetController->checkBoxForKey(QStringLiteral("ExportZIP")));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("ExportZIP")));
    EXPECT_FALSE(start->isEnabled());

    // Each format alone makes one.
    for (const QString& key : QBExportController::formatKeys()) {
        QCheckBox* box = sheetController->checkBoxForKey(key);
        click(box);
        EXPECT_TRUE(defaults->boolForKey(key)) << key.toStdString();
        EXPECT_TRUE(start->isEnabled()) << key.toStdString();
        // Switched off again, so that the next format is also tried without any other format.
        click(box);
        EXPECT_FALSE(start->isEnabled()) << key.toStdString();
    }

    // A default changed elsewhere (another window, the command line) shows in the box.
    defaults->setBool(true, QStringLiteral("ExportDATEV"));
    spin(5);
    EXPECT_TRUE(sheetController->checkBoxForKey(QStringLiteral("ExportDATEV"))->isChecked());
    EXPECT_TRUE(start->isEnabled());

    click(start);
    EXPECT_EQ(codes, QList<int>{1});
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ExportSheetTest, PdfModeAndSubOptionsWriteTheirDefaults)
{
    tickOnly({QStringLiteral("ExportPDF")});
    defaults->setInteger(1, QStringLiteral("ExportPDFMode"));
    showSheet();
    QComboBox* mode = sheetController->pdfModeBox();
    EXPECT_TRUE(mode->isEnabled());
    EXPECT_EQ(mode->currentData().toInt(), 1);
    EXPECT_TRUE(sheetController->checkBoxForKey(QStringLiteral("ExportPDFDuplex"))->isEnabled());
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user, so the signal is sent by hand.
    mode->setCurrentIndex(1);
    emit mode->activated(1);
    // Asks only that the stored mode is no longer 1, not which value the second entry carries.
    EXPECT_NE(defaults->objectForKey(QStringLiteral("ExportPDFMode")).integerValue(1), 1);
    // Duplex pages exist only in the joined file.
    EXPECT_FALSE(sheetController->checkBoxForKey(QStringLiteral("ExportPDFDuplex"))->isEnabled());
    // PDF was ticked at the start, so this click switches the format off, and its mode and
    // sub-options have to follow.
    click(sheetController->checkBoxForKey(QStringLiteral("ExportPDF")));
    EXPECT_FALSE(mode->isEnabled());
    EXPECT_FALSE(sheetController->checkBoxForKey(QStringLiteral("ExportPDFFormatted"))->isEnabled());
}

TEST_F(ExportSheetTest, CancelStoresAReorderedListAndSettingsOpenAtTheExportPane)
{
    tickOnly({QStringLiteral("ExportCSV")});
    showSheet();
    QTableView* table = sheetController->colConfigController()->tableView();
    const Value::Array before = sheetController->colConfigController()->columns();
    ASSERT_GE(before.size(), 18);
    // A new sheet stores nothing by itself.
    EXPECT_TRUE(library->settings()->objectForKeyedSubscript(QStringLiteral("ExportColumns")).isNull());

    // The first row dropped in front of row 3 ends at index 2, because taking it out moves the
    // others up: reference, date, paid, provider becomes date, paid, reference, provider.
    ASSERT_TRUE(dropRow(table, 0, 3));
    // Read while the sheet is still open: a drop is stored at once and does not wait for a button.
    const QStringList moved = ids(library->settings()->objectForKeyedSubscript(QStringLiteral("ExportColumns")).arrayValue());
    EXPECT_EQ(moved.mid(0, 4), (QStringList{"date", "paid", "reference", "provider"}));

    // A title typed into the table and a hidden flag survive Cancel.
    QAbstractItemModel* model = table->model();
    // Row 0 is the date column since the move. Cell 1 holds the title, cell 0 the check mark.
    ASSERT_TRUE(model->setData(model->index(0, 1), QStringLiteral("Belegdatum"), Qt::EditRole));
    // The mark means shown, so clearing it is stored as hidden = true.
    ASSERT_TRUE(model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    click(sheetController->cancelButton());
    EXPECT_EQ(codes, QList<int>{0});
    const Value::Array stored = library->settings()->objectForKeyedSubscript(QStringLiteral("ExportColumns")).arrayValue();
    EXPECT_EQ(column(stored, QStringLiteral("date")).value(QStringLiteral("title")).stringValue(), QStringLiteral("Belegdatum"));
    EXPECT_TRUE(column(stored, QStringLiteral("date")).value(QStringLiteral("hidden")).boolValue());

    // Starts from another pane, so the check below can pass only if the button itself changed the
    // value.
    defaults->setObject(Value(QStringLiteral("QBSettingsGeneral")), QStringLiteral("LastSetting"));
    showSheet();
    click(sheetController->settingsButton());
    EXPECT_EQ(defaults->stringForKey(QStringLiteral("LastSetting")), QStringLiteral("QBSettingsExport"));
}

TEST_F(ExportSheetTest, ColumnListMergesWithTheDefaultsAndReordersBetweenRowsOnly)
{
    QBColumnsConfigViewController editor;
    editor.ensureConfigured();
    int reports = 0;
    // Connected before the list is set, so a report caused by setColumns would be counted too.
    editor.didChangeColConfig = [&reports](const Value::Array&) { ++reports; };
    // The rates name columns of their own: 19 and 7 become tax19 and tax7.
    const QList<Decimal> rates{Decimal::fromString(QStringLiteral("19")), Decimal::fromString(QStringLiteral("7"))};

    // A stored list: its own order and titles, a changed "sum" that the defaults put back, and the
    // column of a rate no longer in use.
    Value::Array stored;
    stored.append(Value(Value::Dictionary{{"id", Value("amount")}, {"title", Value("Summe")}, {"sum", Value(false)}, {"hidden", Value(true)}}));
    stored.append(Value(Value::Dictionary{{"id", Value("date")}, {"title", Value("Datum")}}));
    stored.append(Value(Value::Dictionary{{"id", Value("tax16")}, {"title", Value("Tax 16%")}}));
    editor.setColumns(Value(stored), rates, QStringLiteral("EUR"));
    EXPECT_EQ(reports, 0);
    const Value::Array merged = editor.columns();
    // Stored columns come first and keep their order, tax16 included although no current rate asks
    // for it. What the stored list lacks is added behind them.
    EXPECT_EQ(ids(merged).mid(0, 3), (QStringList{"amount", "date", "tax16"}));
    EXPECT_EQ(column(merged, QStringLiteral("amount")).value(QStringLiteral("title")).stringValue(), QStringLiteral("Summe"));
    EXPECT_TRUE(column(merged, QStringLiteral("amount")).value(QStringLiteral("hidden")).boolValue());
    // Title and hidden belong to the user and are kept, while sum is taken from the defaults, so
    // the stored false becomes true.
    EXPECT_TRUE(column(merged, QStringLiteral("amount")).value(QStringLiteral("sum")).boolValue());
    EXPECT_EQ(ids(merged).mid(merged.size() - 2), (QStringList{"tax19", "tax7"}));
    EXPECT_FALSE(column(merged, QStringLiteral("tax7")).value(QStringLiteral("hidden")).boolValue());

    editor.view()->resize(400, 600);
    editor.view()->show();
    QTableView* table = editor.tableView();
    // Hidden columns keep their row, only unchecked, so that they can be switched on again.
    EXPECT_EQ(table->model()->rowCount(), merged.size());
    EXPECT_EQ(table->model()->data(table->model()->index(1, 1)).toString(), QStringLiteral("Datum"));
    EXPECT_EQ(table->model()->data(table->model()->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    // A drop onto a row is refused; between rows it moves the column.
    EXPECT_FALSE(dropRow(table, 0, -1, 2));
    EXPECT_EQ(reports, 0);
    // Row 2 goes in front of row 0: amount, date, tax16 becomes tax16, amount, date.
    ASSERT_TRUE(dropRow(table, 2, 0));
    EXPECT_EQ(ids(editor.columns()).mid(0, 3), (QStringList{"tax16", "amount", "date"}));
    EXPECT_EQ(reports, 1);
    // Below the last row.
    ASSERT_TRUE(dropRow(table, 0, -1));
    // tax16 was first after the previous move and is now behind the last column.
    EXPECT_EQ(ids(editor.columns()).last(), QStringLiteral("tax16"));
    EXPECT_EQ(reports, 2);
    // A new list starts unreported again.
    editor.setColumnList(merged);
    // Only changes made in the table are reported; a list set from code is not, so loading one
    // cannot trigger a store.
    EXPECT_EQ(reports, 2);
}

TEST(ColumnMove, LandsBetweenTheRowsDroppedOn)
{
    const Value::Array list{Value("a"), Value("b"), Value("c"), Value("d")};
    struct Case {
        int source;
        // A gap between rows, counted from 0 to the list's size while the source is still in
        // place. A gap below the source shrinks by one once it is taken out: from 0 to gap 3 ends
        // at index 2. Gaps n and n + 1 therefore both leave row n where it is.
        int destination;
        const char* expected;
    };
    const Case cases[] = {
        {0, 3, "bcad"},  // the first row dropped below the third: position three
        {2, 0, "cabd"},  // the third above the first: the first
        {1, 1, "abcd"},  // onto its own place
        {1, 2, "abcd"},  // just below itself
        {3, 4, "abcd"},  // the last below the last
        {0, 4, "bcda"},
        {5, 0, "abcd"},  // out of range: unchanged
    };
    for (const Case& c : cases) {
        // The joined letters show a lost or doubled entry as well as a wrong order.
        QString order;
        for (const Value& v : QBColumnsConfigViewController::movedColumn(list, c.source, c.destination))
            order += v.stringValue();
        EXPECT_EQ(order, QString::fromLatin1(c.expected)) << c.source << " to " << c.destination;
    }
}
