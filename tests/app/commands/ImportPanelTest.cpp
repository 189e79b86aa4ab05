// The import's open dialog: files and folders chosen together, driven through the real dialog.
#include "app/commands/QBImportPanel.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test has a temporary folder, a visible window and the answer of the last panel. open()
// begins a panel whose callback fills answered and result; the other helpers work on the dialog's
// inner widgets, which they find by type and object name.
class ImportPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The three files hold the same bytes, so the dialog can tell them apart by name only. The
        // path of inner.pdf also brings the subfolder into being.
        for (const char* file : {"bill.pdf", "Folder/inner.pdf", "note.txt"}) {
            const QString path = folder.filePath(QString::fromLatin1(file));
            QDir().mkpath(QFileInfo(path).path());
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("%PDF-1.4\n%%EOF\n");
        }
        window.resize(900, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A panel on the window, in the fixture folder, whose view has read the folder.
    QBImportPanel* open()
    {
        // The callback runs later, from the event loop. An empty result stands for a cancelled
        // panel, but it is also the state before an answer, hence the separate flag.
        QBImportPanel* panel = QBImportPanel::begin(&window, [this](std::optional<QStringList> chosen) {
            answered = true;
            result = std::move(chosen);
        });
        panel->setDirectory(folder.path());
        // "listView" is the object name that Qt's own dialog gives its file list; a native dialog
        // has no such child.
        auto* view = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        EXPECT_TRUE(view);
        auto* model = panel->findChild<QFileSystemModel*>();
        EXPECT_TRUE(model);
        if (view && model) {
            // QFileSystemModel reads folders in a background thread, so the rows are polled. Two
            // are expected, bill.pdf and Folder, with note.txt filtered out.
            const QModelIndex root = model->index(folder.path());
            // The file of another type is not shown.
            EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) >= 2; }, 30000));
        }
        return panel;
    }

    // Needs a panel from open(), which has checked the view and the model and waited for the rows.
    // A name that does not exist gives an invalid index.
    QModelIndex indexOf(QBImportPanel* panel, const QString& name)
    {
        auto* view = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        auto* model = panel->findChild<QFileSystemModel*>();
        const QModelIndex source = model->index(folder.filePath(name));
        // The view shows the model through the dialog's sorting proxy, when it has one.
        if (auto* proxy = qobject_cast<QAbstractProxyModel*>(view->model()))
            return proxy->mapFromSource(source);
        return source;
    }

    // An ASSERT in here returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void clickImport(QBImportPanel* panel)
    {
        auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(buttons);
        // The button keeps its standard Open role, by which it is found, although its text reads
        // Import.
        QPushButton* import = buttons->button(QDialogButtonBox::Open);
        ASSERT_TRUE(import);
        EXPECT_EQ(import->text(), QStringLiteral("Import"));
        ASSERT_TRUE(import->isEnabled());
        QTest::mouseClick(import, Qt::LeftButton);
    }

    QTemporaryDir folder;
    QMainWindow window;
    bool answered = false;
    std::optional<QStringList> result;
};

TEST_F(ImportPanelTest, AFileAndAFolderSelectedTogetherAreBothChosen)
{
    QBImportPanel* panel = open();
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    auto* view = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);

    // A click on the file, a Ctrl-click on the folder.
    const QModelIndex bill = indexOf(panel, QStringLiteral("bill.pdf"));
    const QModelIndex sub = indexOf(panel, QStringLiteral("Folder"));
    ASSERT_TRUE(bill.isValid() && sub.isValid());
    // Item views take mouse input on their viewport, and visualRect is in its coordinates. The
    // plain click selects the file alone; the Ctrl-click adds the folder to that selection.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(bill).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, view->visualRect(sub).center());
    ASSERT_NO_FATAL_FAILURE(clickImport(panel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000));
    ASSERT_TRUE(result);
    // The order of the chosen paths is not part of the check. Sorting compares by character code,
    // so "Folder" with its capital comes before "bill.pdf".
    QStringList chosen = *result;
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{folder.filePath(QStringLiteral("Folder")), folder.filePath(QStringLiteral("bill.pdf"))}));
}

TEST_F(ImportPanelTest, ALoneFolderIsChosenNotEnteredAndCancelChoosesNothing)
{
    {
        QBImportPanel* panel = open();
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        // A stock Qt dialog that asks for files would enter a folder named here and stay open. The
        // answer awaited below shows that this panel ends with the folder itself.
        name->setText(QStringLiteral("Folder"));
        ASSERT_NO_FATAL_FAILURE(clickImport(panel));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, QStringList{folder.filePath(QStringLiteral("Folder"))});
    }
    // Without this reset the second wait would end at once on the first panel's answer.
    answered = false;
    {
        QBImportPanel* panel = open();
        // The result still holds the folder from the first panel, so finding it empty shows that
        // cancelling called back with no value.
        panel->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000));
        EXPECT_FALSE(result);
    }
}

TEST(ImportPanelFilters, OneFilterHoldsTheImportsTypesAndAnotherEveryFile)
{
    const QStringList filters = QBImportPanel::importNameFilters();
    ASSERT_EQ(filters.size(), 2);
    for (const char* pattern : {"*.pdf", "*.png", "*.jpg", "*.html", "*.xml", "*.eml"})
        EXPECT_TRUE(filters.first().contains(QString::fromLatin1(pattern))) << pattern << " " << filters.first().toStdString();
    // The closing "(*)" is the pattern that lets files of any name through.
    EXPECT_TRUE(filters.last().endsWith(QStringLiteral("(*)")));
}

}  // namespace
