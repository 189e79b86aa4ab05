// The document commands in a real window: what each does to its documents, one undo step and one
// save each, confirming and moving on, the validation of the menu items, the documents of a
// context menu, permanent deletion, new and duplicated documents, opening, showing, sharing and
// printing.
#include "ContentFixture.h"

#include "import/QBPasteboardHelper.h"
#include "model/DocumentEntityAccessors.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBDocumentApi.h"
#include "model/library/QBReport.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBSavePanel.h"
#include "ui/window/QBDocumentCommands.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListModel.h"
#include "ui/window/QBDocumentTableView.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using contenttest::ContentTest;

namespace {

// Noon is local time. It is never equal to a start of day, so a payment date copied from a
// document can be told from one set to the start of today.
QDateTime at(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0));
}

// The text ends up in the page, so PDFs made for differently titled documents differ in their
// bytes.
QByteArray onePagePdf(const QString& text)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter first and the writer after it, in reverse order of
        // declaration. Only then is the PDF in the buffer complete; reading the buffer inside the
        // block would give a file without its end.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 200), text);
    }
    return buffer.data();
}

// One call of printPdf() as the commands made it. The contents are kept beside the path because a
// temporary print file no longer exists by the time a test looks at it.
struct PrintCall {
    QString file;
    QString title;
    QBPrintOptions options;
    QByteArray bytes;  // the file when the print service got it
};

// The print service and the report sheet of the tests: they record what they were given.
struct ReportDouble : QBReport {
    // Static, because the factory makes a new ReportDouble for each request and the tests have no
    // pointer to the instance that a command used.
    static inline QList<PrintCall> printed;
    static inline QList<int> reported;
    // Reports the end of the job before it returns, so a command's work after printing has run
    // once this call is over. The outcome is Cancelled: a temporary file must go even when nothing
    // came out of the printer.
    void printPdf(const QString& file, QObject*, const QString& jobTitle, const QBPrintOptions& options,
                  PrintCompletion completion) override
    {
        // The file is read before the completion runs, since the completion may lead to its
        // removal.
        printed.append({file, jobTitle, options, testsupport::readFile(file)});
        completion(QBPrintOutcome::Cancelled, QString());
    }
    // Keeps only how many documents it was given and claims success without showing anything.
    bool reportForPositions(const QList<DocumentEntity*>& documents, QObject*) override
    {
        reported.append(int(documents.size()));
        return true;
    }
};

// Replaces the ways out of the commands (alerts, URLs, programs, modifier key, printing) with
// recorders. A test opens documents, selects some, sends an action by its name and then reads the
// recorders and the entities. The hooks are static and hold a pointer to the fixture, so they are
// valid only while one test runs.
class CommandsTest : public ContentTest {
protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        // The lists are static and outlive a fixture object; without clearing, counts from an
        // earlier test would add up here.
        ReportDouble::printed.clear();
        ReportDouble::reported.clear();
        QBReport::Factory::set([] { return std::make_unique<ReportDouble>(); });
        // Each alert is answered at once with its first button, and its message is kept so that
        // tests can count what the user was told. A test that needs a real message box on screen
        // takes this responder away first.
        QBAlert::setResponder([this](const QBAlert& alert) {
            alerts.append(alert.messageText);
            return int(QBAlert::firstButtonReturn);
        });
        // Returning true tells the command that the URL was opened, so it has no reason to report
        // a failure. Nothing is really opened.
        QBDocumentCommands::setUrlOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        // The program comes first and its arguments follow in one flat list, so "view --single
        // file" is recorded as three entries.
        QBDocumentCommands::setLauncher([this](const QString& program, const QStringList& arguments) {
            launched.append(QStringList{program} + arguments);
            return true;
        });
        // The flag is read when a command asks, not here, so a test can change optionHeld in the
        // middle.
        QBDocumentCommands::setOptionKeyLookup([this] { return optionHeld; });
    }
    void TearDown() override
    {
        // The hooks go before the base class tears down the window, so nothing that runs during
        // the teardown can reach them. The file revealer is set by a single test but is reset here
        // for all.
        QBDocumentCommands::setUrlOpener({});
        QBDocumentCommands::setLauncher({});
        QBDocumentCommands::setFileRevealer({});
        QBDocumentCommands::setOptionKeyLookup({});
        QBReport::Factory::set({});
        ContentTest::TearDown();
    }

    // Opens the library with these documents (unconfirmed unless named "+...") in "all".
    void openWith(const QStringList& titles)
    {
        // The documents are made after the library is open and before the window shows. Callers go
        // on only when the list has caught up with them.
        open();
        for (int i = 0; i < titles.size(); ++i) {
            // The documents are a day apart in the order of the titles. As the list shows the
            // newest first, {"A", "B", "C"} is listed as C, B, A. The day is counted within
            // January, so up to 31 titles give valid dates.
            DocumentEntity* d = document(titles[i], at(2024, 1, 1 + i));
            // The plus sign stays in the title; later lookups need "+C", not "C".
            d->setConfirmed(titles[i].startsWith(QLatin1Char('+')));
        }
        save();
        window->show();
        // The list fills through the event loop, so its size has to be waited for. A failed ASSERT
        // here leaves only this helper, not the test that called it.
        ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == titles.size(); }, std::chrono::seconds(10)));
    }
    // Looks in the store and not in the list, so it also finds documents that the current node
    // hides, such as trashed ones. With equal titles the first one fetched wins; with no match, or
    // a failed fetch, the result is null.
    DocumentEntity* byTitle(const QString& title)
    {
        for (ManagedObject* o : moc->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>()))
            if (auto* d = static_cast<DocumentEntity*>(o); d->title() == title)
                return d;
        return nullptr;
    }
    void select(const QStringList& titles)
    {
        QList<DocumentEntity*> docs;
        for (const QString& t : titles)
            docs.append(byTitle(t));
        // A rearrangement still pending is carried out first, so that the selection is made on the
        // list as it now stands and not on rows about to change.
        list()->model()->flushRearrange();
        list()->arrayController()->setSelectedObjects(docs);
    }
    QStringList selectedTitles()
    {
        QStringList out;
        for (DocumentEntity* d : list()->arrayController()->selectedObjects())
            out.append(d->title());
        return out;
    }
    // Goes by the name of the action, starting at the table, instead of calling the command
    // object. A test thereby also covers that the command can be reached from the list. There is
    // no sending item, hence the null.
    bool send(const QByteArray& action)
    {
        return QBActions::sendAction(action, nullptr, list()->tableView());
    }
    // Opens the context menu at the row of the document; the menu.
    QMenu* rightClick(const QString& title)
    {
        QBDocumentListViewController* shown = list();
        // Without this the row looked up next could belong to an arrangement that is about to be
        // replaced.
        shown->model()->flushRearrange();
        const int row = shown->model()->rowOfObject(byTitle(title));
        QBDocumentTableView* table = shown->tableView();
        // visualRect() gives viewport coordinates, so the global position is mapped from the
        // viewport and not from the table, whose header would shift it.
        const QRect rect = table->visualRect(shown->model()->index(row, 0));
        QContextMenuEvent click(QContextMenuEvent::Mouse, rect.center(), table->viewport()->mapToGlobal(rect.center()));
        QMenu* menu = shown->menuForView(table, &click);
        // The menu is reported closed before any item is triggered, as when a user picks an item.
        // Its documents stay known until the event loop has run, so a test must trigger the item
        // before it spins.
        shown->didCloseMenu(menu, &click);
        return menu;
    }
    // Hidden and disabled items are found as well, which lets tests ask for their state. Null
    // means that the menu has no such item.
    static QAction* itemOf(QMenu* menu, const QByteArray& action)
    {
        for (QAction* item : menu->actions())
            if (QBActions::actionName(item) == action)
                return item;
        return nullptr;
    }
    // Puts the PDF into the library's own asset store and links it to the document. The change is
    // not saved here; callers save when they have finished preparing. The title is the text of the
    // page, so two documents get different files.
    void givePdf(DocumentEntity* d)
    {
        const std::optional<QString> asset = library->assetStoreLocally(onePagePdf(d->title()), QStringLiteral("doc.pdf"),
                                                                        QStringLiteral("application/pdf"));
        ASSERT_TRUE(asset);
        DocumentEntityAccessors::setQzAsset(d, *asset);
    }
    void setDefault(const QString& key, bool value) { QBUserDefaults::standard()->setBool(value, key); }

    QStringList alerts;
    QList<QUrl> opened;
    QList<QStringList> launched;
    bool optionHeld = false;
};

}  // namespace

TEST_F(CommandsTest, EachChangingCommandChangesItsDocumentsAsOneUndoStepAndSaves)
{
    // One command with its starting state and its expected result. The check runs between the
    // command and the undo, so it sees the changed documents.
    struct Case {
        QByteArray action;
        std::function<void(DocumentEntity*, DocumentEntity*)> prepare;  // the two selected
        std::function<void(DocumentEntity*, DocumentEntity*)> check;
        // The node in which the two documents are selected. Restoring needs the trash, because
        // trashed documents have to be listed there to be selected.
        QString node = QStringLiteral("all");
    };
    const QDateTime today = QDate::currentDate().startOfDay();
    const std::vector<Case> cases{
        {"doTrash", [](DocumentEntity* a, DocumentEntity*) { a->setInbox(true); },
         [](DocumentEntity* a, DocumentEntity* b) {
             EXPECT_TRUE(a->archived().value_or(false) && b->archived().value_or(false));
             // Moving to the trash also takes the star away, which A had been given beforehand.
             EXPECT_FALSE(a->inbox().value_or(false));
         }},
        {"doTrashRestore", [](DocumentEntity* a, DocumentEntity* b) { a->setArchived(true); a->setInbox(true); b->setArchived(true); },
         [](DocumentEntity* a, DocumentEntity* b) {
             EXPECT_FALSE(a->archived().value_or(false) || b->archived().value_or(false));
             // Restoring clears only the archived mark: a star set on a trashed document survives.
             EXPECT_TRUE(a->inbox().value_or(false));
         },
         QStringLiteral("journal/trash")},
        {"doMenuCredit", {}, [](DocumentEntity* a, DocumentEntity* b) {
             EXPECT_TRUE(DocumentEntityAccessors::qzIsCredit(a) && DocumentEntityAccessors::qzIsCredit(b));
         }},
        {"doMenuDebit", [](DocumentEntity* a, DocumentEntity*) { DocumentEntityAccessors::setQzIsCredit(a, true); },
         [](DocumentEntity* a, DocumentEntity*) {
             EXPECT_FALSE(DocumentEntityAccessors::qzIsCredit(a));
             EXPECT_TRUE(DocumentEntityAccessors::qzReadIsReceipt(a));
         }},
        {"doMenuDocument", {}, [](DocumentEntity* a, DocumentEntity* b) {
             EXPECT_TRUE(DocumentEntityAccessors::qzIsDocument(a) && DocumentEntityAccessors::qzIsDocument(b));
         }},
        {"doMenuPaid", [](DocumentEntity*, DocumentEntity* b) { b->setPaymentDate(at(2023, 3, 3)); },
         [](DocumentEntity* a, DocumentEntity* b) {
             // A had no payment date and gets its own document date, 1 January 2024 at noon. B was
             // already paid, and its date of 2023 must not be overwritten.
             EXPECT_EQ(a->paymentDate(), a->date());
             EXPECT_EQ(b->paymentDate(), at(2023, 3, 3));
         }},
        {"doMenuPaidToday", [](DocumentEntity*, DocumentEntity* b) { b->setPaymentDate(at(2023, 3, 3)); },
         [today](DocumentEntity* a, DocumentEntity* b) {
             // The start of the day is stored and not the time of the click, so the comparison
             // does not depend on when the command runs.
             EXPECT_EQ(a->paymentDate(), today);
             EXPECT_EQ(b->paymentDate(), at(2023, 3, 3));
         }},
        {"doConfirm", {}, [](DocumentEntity* a, DocumentEntity* b) {
             EXPECT_TRUE(a->confirmed().value_or(false) && b->confirmed().value_or(false));
             // Confirming alone must not pay; optionHeld is false throughout this test.
             EXPECT_FALSE(a->paymentDate().isValid());
         }},
        {"doConfirmAndPaid", {}, [](DocumentEntity* a, DocumentEntity* b) {
             EXPECT_TRUE(a->confirmed().value_or(false) && b->confirmed().value_or(false));
             EXPECT_EQ(a->paymentDate(), a->date());
         }},
        {"doUnconfirm", [](DocumentEntity* a, DocumentEntity*) { a->setConfirmed(true); },
         [](DocumentEntity* a, DocumentEntity*) { EXPECT_FALSE(a->confirmed().value_or(false)); }},
        // Each document's star on its own.
        {"doFlag", [](DocumentEntity* a, DocumentEntity*) { a->setInbox(true); },
         [](DocumentEntity* a, DocumentEntity* b) {
             // The star is toggled for each document separately: A goes from on to off and B from
             // off to on. A common value for the whole selection would fail one of the two lines.
             EXPECT_FALSE(a->inbox().value_or(false));
             EXPECT_TRUE(b->inbox().value_or(false));
         }},
    };
    openWith({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    UndoManager* undo = moc->undoManager();
    ASSERT_NE(undo, nullptr);
    DocumentEntity* a = byTitle(QStringLiteral("A"));
    DocumentEntity* b = byTitle(QStringLiteral("B"));
    // C is never selected in the loop. It shows whether a command reaches beyond its selection.
    DocumentEntity* c = byTitle(QStringLiteral("C"));
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.action.constData());
        // All cases share the same three documents, so each starts by removing what the case
        // before left behind, including the effects of its undo.
        for (DocumentEntity* d : {a, b, c}) {
            d->setArchived(false);
            d->setInbox(false);
            d->setConfirmed(false);
            d->setPaymentDate(QDateTime());
            DocumentEntityAccessors::setQzIsCredit(d, false);
        }
        // Several cases need no preparation and leave the function empty; calling an empty
        // std::function throws.
        if (cs.prepare)
            cs.prepare(a, b);
        // The preparation is saved, so changes found after the command can only be the command's
        // own.
        save();
        ASSERT_TRUE(selectNode(cs.node));
        // Lets the list take in the new node before rows are selected in it.
        testsupport::spinFor(std::chrono::milliseconds(10));
        select({QStringLiteral("A"), QStringLiteral("B")});
        ASSERT_EQ(list()->selectedDocs().size(), 2);
        // The dictionaries compare the exported fields as a whole, so a change to a field that the
        // case does not mention shows up too.
        const Value::Dictionary beforeA = QBDocumentApi::toDictionary(a).dictionaryValue();
        const Value::Dictionary beforeC = QBDocumentApi::toDictionary(c).dictionaryValue();
        // Closes the group that the preparation has opened. Otherwise the command's changes would
        // join it, the count would not rise, and the undo would take back the preparation as well.
        undo->endEventGroup();
        const int steps = undo->undoCount();
        ASSERT_TRUE(send(cs.action));
        cs.check(a, b);
        // C was not selected and stays as it was; everything is saved.
        EXPECT_EQ(QBDocumentApi::toDictionary(c).dictionaryValue(), beforeC);
        // No save() stands between the command and this line: the command has to save by itself.
        EXPECT_FALSE(moc->hasChanges());
        // The event loop has to turn once so that the command's undo group is closed and counted.
        // A command that changes two documents in separate groups would raise the count by two.
        testsupport::spinFor(std::chrono::milliseconds(10));
        EXPECT_EQ(undo->undoCount(), steps + 1);
        undo->undo();
        // Brings the undone changes into effect before the document is read again.
        moc->processPendingChanges();
        EXPECT_EQ(QBDocumentApi::toDictionary(a).dictionaryValue(), beforeA);
    }
}

TEST_F(CommandsTest, ConfirmingNumbersTheDocumentsAndMovesToTheNextUnconfirmed)
{
    setDefault(QStringLiteral("showReference"), true);
    openWith({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("+C"), QStringLiteral("D"), QStringLiteral("E")});
    // The starting point of the counter. E and B take the next two numbers and leave it at 43; D
    // already has a name and uses none up.
    library->settings()->setObject(Value(static_cast<long long>(41)), QStringLiteral("referenceCounter"));
    // A name that is already there stands for a document numbered by hand, and confirming must
    // leave it alone.
    byTitle(QStringLiteral("D"))->setName(QStringLiteral("kept"));
    save();
    // The list is sorted by date, newest first: E D +C B A.
    ASSERT_EQ(listedTitles(), (QStringList{"E", "D", "+C", "B", "A"}));
    // C lies between D and B in the list but is already confirmed and not selected, so the
    // selection has a gap.
    select({QStringLiteral("E"), QStringLiteral("D"), QStringLiteral("B")});
    ASSERT_TRUE(send("doConfirm"));
    const QString e = byTitle(QStringLiteral("E"))->name();
    const QString b = byTitle(QStringLiteral("B"))->name();
    EXPECT_FALSE(e.isEmpty());
    EXPECT_FALSE(b.isEmpty());
    EXPECT_NE(e, b);
    // The numbers follow the order of the list: E stands above B and gets the lower one, without a
    // gap for D in between.
    EXPECT_EQ(DocumentEntityAccessors::referenceNumber(byTitle(QStringLiteral("B"))),
              DocumentEntityAccessors::referenceNumber(byTitle(QStringLiteral("E"))) + 1);
    EXPECT_EQ(byTitle(QStringLiteral("D"))->name(), QStringLiteral("kept"));
    // 41 and two documents numbered gives 43; counting D as well would give 44.
    EXPECT_EQ(library->settings()->objectForKeyedSubscript(QStringLiteral("referenceCounter")).integerValue(0), 43);
    // From the last selected row (B) on: A.
    EXPECT_EQ(selectedTitles(), QStringList{QStringLiteral("A")});
    // A is the last unconfirmed row: from there nothing, from the top nothing else: A is
    // confirmed and the selection stays.
    ASSERT_TRUE(send("doConfirm"));
    EXPECT_EQ(selectedTitles(), QStringList{QStringLiteral("A")});
    // Undoing a confirmation leaves the counter where it is.
    moc->undoManager()->undo();
    // A took the third number, so the counter went from 43 to 44 and stays there. A number that
    // was given out once is therefore not given to the next document after an undo.
    EXPECT_EQ(library->settings()->objectForKeyedSubscript(QStringLiteral("referenceCounter")).integerValue(0), 44);
}

TEST_F(CommandsTest, TheNextUnconfirmedWrapsRoundAndIsFoundInAListThatHidesConfirmed)
{
    openWith({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    // "all": D C B A. Confirming A (the last row) wraps to the top: D.
    select({QStringLiteral("A")});
    ASSERT_TRUE(send("doConfirm"));
    // Below A there is no row left, so the search goes on from the first row and finds D, which is
    // still unconfirmed.
    EXPECT_EQ(selectedTitles(), QStringList{QStringLiteral("D")});
    // In the unconfirmed node confirmed rows leave the list; the search starts where C was.
    ASSERT_TRUE(selectNode(QStringLiteral("filter/inbox")));
    // A is confirmed by now and leaves this node, so three of the four documents remain.
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 3; }, std::chrono::seconds(10)));
    // Taken before the command, because afterwards C is no longer listed and its place could not
    // be found.
    const QStringList before = listedTitles();
    select({QStringLiteral("C")});
    ASSERT_TRUE(send("doConfirm"));
    const qsizetype at = before.indexOf(QStringLiteral("C"));
    // For a list of D, C, B the index of C is 1 and the expected row is B. Should C be last, the
    // expectation wraps to the first row, as in the full list.
    const QString expected = at + 1 < before.size() ? before[at + 1] : before.first();
    EXPECT_EQ(selectedTitles(), QStringList{expected});
    EXPECT_FALSE(listedTitles().contains(QStringLiteral("C")));
}

TEST_F(CommandsTest, PaymentWithConfirmation)
{
    openWith({QStringLiteral("A"), QStringLiteral("B")});
    DocumentEntity* a = byTitle(QStringLiteral("A"));
    // Without a document date there is nothing to copy into the payment date, which brings out the
    // fallback checked further down.
    a->setDate(QDateTime());
    save();
    // Alt alone pays only while payments are shown.
    optionHeld = true;
    setDefault(QStringLiteral("showPayment"), false);
    select({QStringLiteral("A")});
    ASSERT_TRUE(send("doConfirm"));
    EXPECT_FALSE(a->paymentDate().isValid());
    // Back to unconfirmed, because a confirmed document offers nothing to confirm and the second
    // attempt would prove nothing.
    a->setConfirmed(false);
    save();
    setDefault(QStringLiteral("showPayment"), true);
    // Selected anew, since the first confirmation has moved the selection on to the next
    // unconfirmed document.
    select({QStringLiteral("A")});
    ASSERT_TRUE(send("doConfirm"));
    // No date: paid at the start of today.
    EXPECT_EQ(a->paymentDate(), QDate::currentDate().startOfDay());
    // "Paid" on a document without date leaves it unpaid.
    DocumentEntity* b = byTitle(QStringLiteral("B"));
    b->setDate(QDateTime());
    save();
    select({QStringLiteral("B")});
    // Unlike paying while confirming, this command has no fallback to today: it copies the
    // document's date, and here there is none. The action still counts as handled.
    ASSERT_TRUE(send("doMenuPaid"));
    EXPECT_FALSE(b->paymentDate().isValid());
}

TEST_F(CommandsTest, TheContextMenuActsOnItsRowCopyOnTheSelectionAndConfirmKeepsTheSelection)
{
    openWith({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // The selection and the clicked row differ on purpose, so each command shows which of the two
    // it uses.
    select({QStringLiteral("A")});
    QMenu* menu = rightClick(QStringLiteral("B"));
    ASSERT_NE(menu, nullptr);
    // Every command of the document menu is in the context menu too.
    QMenu documentMenu;
    QBDocumentCommands::addDocumentMenuItems(&documentMenu);
    // Separators carry no action to look for and are passed over.
    for (QAction* item : documentMenu.actions())
        if (!item->isSeparator()) {
            EXPECT_NE(itemOf(menu, QBActions::actionName(item)), nullptr) << QBActions::actionName(item).constData();
        }

    QApplication::clipboard()->clear();
    // Copying is the exception among the menu's commands: it takes the selected A although the
    // menu was opened on B.
    itemOf(menu, "copy")->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // The bytes are copied out now, because the clipboard replaces its data object with the next
    // copy and the pointer is then no longer valid.
    const QByteArray internal = copied->data(QBPasteboardHelper::internalType);
    QBDocumentListArrayController::copyDocuments({byTitle(QStringLiteral("A"))});
    EXPECT_EQ(internal, QApplication::clipboard()->mimeData()->data(QBPasteboardHelper::internalType));
    QBDocumentListArrayController::copyDocuments({byTitle(QStringLiteral("B"))});
    // The counterpart of the comparison before: the data of A and B really differ, so the equality
    // found for A means something.
    EXPECT_NE(internal, QApplication::clipboard()->mimeData()->data(QBPasteboardHelper::internalType));

    // No event loop has run since the menu closed, so its document B is still the target.
    itemOf(menu, "doConfirm")->trigger();
    EXPECT_TRUE(byTitle(QStringLiteral("B"))->confirmed().value_or(false));
    EXPECT_FALSE(byTitle(QStringLiteral("A"))->confirmed().value_or(false));
    // After confirming from a context menu the selection does not move to the next unconfirmed
    // document, as it does for a confirmed selection.
    EXPECT_EQ(selectedTitles(), QStringList{QStringLiteral("A")});

    // A turn later the menu's documents are gone: the commands act on the selection again.
    testsupport::spinFor(std::chrono::milliseconds(20));
    ASSERT_TRUE(send("doTrash"));
    EXPECT_TRUE(byTitle(QStringLiteral("A"))->archived().value_or(false));
    EXPECT_FALSE(byTitle(QStringLiteral("B"))->archived().value_or(false));
}

TEST_F(CommandsTest, ValidationOfEveryItem)
{
    openWith({QStringLiteral("plain"), QStringLiteral("+confirmed"), QStringLiteral("trashed"), QStringLiteral("linked")});
    DocumentEntity* trashed = byTitle(QStringLiteral("trashed"));
    trashed->setArchived(true);
    DocumentEntity* linked = byTitle(QStringLiteral("linked"));
    linked->setUrlString(QStringLiteral("https://example.org/a"));
    // Both this document and "+confirmed" are paid, so a selection of just these two leaves
    // nothing to pay.
    linked->setPaymentDate(at(2024, 1, 1));
    byTitle(QStringLiteral("+confirmed"))->setPaymentDate(at(2024, 1, 1));
    const QString source = m_root.filePath(QStringLiteral("source.pdf"));
    // The file has to exist, since a source file that is gone does not count as one to open.
    ASSERT_TRUE(testsupport::writeFile(source, "x"));
    linked->setUrlString(QUrl::fromLocalFile(source).toString());
    // Carries a web address, whereas "linked" points to a local file. That separates the item for
    // source addresses from the items for source files.
    DocumentEntity* web = document(QStringLiteral("web"));
    web->setUrlString(QStringLiteral("https://example.org/a"));
    givePdf(byTitle(QStringLiteral("plain")));
    save();
    // Set before the table runs: its row for doConfirmAndPaid expects the item disabled and
    // hidden.
    setDefault(QStringLiteral("showPayment"), false);

    struct Case {
        QByteArray action;
        QStringList documents;  // selected; "trashed" is picked by a context menu
        bool enabled;
        std::optional<bool> visible;  // nothing: validation leaves it
    };
    // With several documents an item is enabled as soon as one of them can use it: "+confirmed"
    // alone disables doConfirm, and together with "plain" it is enabled. Enabled and visible are
    // independent: for "plain", doTrashRestore is enabled but hidden. Items that work without a
    // selection are listed with no documents.
    const std::vector<Case> cases{
        {"copy", {}, false, {}},
        {"copy", {"plain"}, true, {}},
        {"doDuplicateEntry", {}, false, {}},
        {"doFlag", {"plain"}, true, {}},
        {"doMenuOpenFiles", {"+confirmed"}, false, {}},
        {"doMenuOpenFiles", {"+confirmed", "plain"}, true, {}},
        {"doMenuOpenOriginalFiles", {"plain"}, false, {}},
        {"doMenuOpenOriginalSourceFiles", {"plain"}, false, {}},
        {"doMenuOpenOriginalSourceFiles", {"plain", "linked"}, true, {}},
        {"doMenuShowOriginalSourceFiles", {"linked"}, true, {}},
        {"doMenuOpenOriginalSourceURL", {"plain"}, false, false},
        {"doMenuOpenOriginalSourceURL", {"web"}, true, true},
        {"doConfirm", {"+confirmed"}, false, {}},
        {"doConfirm", {"+confirmed", "plain"}, true, {}},
        {"doConfirmAndPaid", {"plain"}, false, false},
        {"doUnconfirm", {"plain"}, false, {}},
        {"doUnconfirm", {"plain", "+confirmed"}, true, {}},
        {"doMenuPaid", {"linked", "+confirmed"}, false, {}},
        {"doMenuPaidToday", {"linked", "plain"}, true, {}},
        {"doMenuCredit", {}, true, {}},
        {"doMenuDocument", {}, true, {}},
        {"doTrash", {"plain"}, true, true},
        {"doTrashRestore", {"plain"}, true, false},
        {"doTrashDeletePermanently", {"plain"}, true, false},
        {"doExport", {}, true, {}},
        {"doPrintFormattedDuplex", {}, true, {}},
        {"doPerformSharedItem", {}, true, {}},
        {"doNewEntry", {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.constData());
        SCOPED_TRACE(c.documents.join(QLatin1Char(',')).toStdString());
        select(c.documents);
        // A fresh item for each row, so that the visibility one validation sets cannot carry over
        // to the next.
        QAction item;
        QBActions::setActionName(&item, c.action);
        // Starts out visible, so an item found hidden afterwards was hidden by the validation.
        item.setVisible(true);
        EXPECT_EQ(QBActions::validate(&item, list()->tableView()), c.enabled);
        if (c.visible) {
            EXPECT_EQ(item.isVisible(), *c.visible);
        }
    }
    // With showPayment the confirm-and-pay item shows.
    setDefault(QStringLiteral("showPayment"), true);
    select({QStringLiteral("plain")});
    QAction pay;
    QBActions::setActionName(&pay, "doConfirmAndPaid");
    EXPECT_TRUE(QBActions::validate(&pay, list()->tableView()));
    EXPECT_TRUE(pay.isVisible());
    // A trashed document of a context menu shows restore and permanent deletion, not trash.
    ASSERT_TRUE(selectNode(QStringLiteral("journal/trash")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles() == QStringList{"trashed"}; }, std::chrono::seconds(10)));
    // With nothing selected, the state of the items can come only from the row under the mouse.
    list()->arrayController()->setSelectedObjects({});
    QMenu* menu = rightClick(QStringLiteral("trashed"));
    EXPECT_FALSE(itemOf(menu, "doTrash")->isVisible());
    EXPECT_TRUE(itemOf(menu, "doTrashRestore")->isVisible());
    EXPECT_TRUE(itemOf(menu, "doTrashDeletePermanently")->isVisible());
    // Copying looks at the selection, which is empty, even though the menu has a document of its
    // own.
    EXPECT_FALSE(itemOf(menu, "copy")->isEnabled());
}

TEST_F(CommandsTest, DeletingPermanentlyTakesTheDocumentsOfTheMomentAndOnlyInTheTrash)
{
    // D keeps the library from looking empty.
    openWith({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    // Only these three go to the trash; the fourth stays in the normal list.
    for (const char* t : {"A", "B", "C"})
        byTitle(QString::fromLatin1(t))->setArchived(true);
    givePdf(byTitle(QStringLiteral("B")));
    save();
    // The path is read before the deletion, while the document still has its asset for certain.
    const QString bFile = DocumentEntityAccessors::qzAssetFileUrl(byTitle(QStringLiteral("B"))).toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(bFile));

    // Outside the trash nothing happens, not even the alert.
    ASSERT_TRUE(selectNode(QStringLiteral("all")));
    list()->arrayController()->setSelectedObjects({});
    alerts.clear();
    // Called directly, past the validation of menu items: the command itself has to see that it is
    // not in the trash.
    list()->commands()->doTrashDeletePermanently();
    EXPECT_TRUE(alerts.isEmpty());

    ASSERT_TRUE(selectNode(QStringLiteral("journal/trash")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 3; }, std::chrono::seconds(10)));
    // A and C are the documents a mistake would hit. If the command looked up its documents only
    // after the alert, it would find this selection instead of B.
    select({QStringLiteral("A"), QStringLiteral("C")});
    // The alert stays open while the context menu's documents are forgotten.
    QBAlert::setResponder({});
    QMenu* menu = rightClick(QStringLiteral("B"));
    itemOf(menu, "doTrashDeletePermanently")->trigger();
    // Long enough for the menu's documents to be forgotten, which the next line makes sure of. The
    // command must have taken its own note of B before the alert came up.
    testsupport::spinFor(std::chrono::milliseconds(30));
    ASSERT_FALSE(list()->selectedObjectsFromContextMenu().has_value());
    QMessageBox* box = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // The box appears through the event loop as a child of the window, so it is searched for
        // again on every turn.
        box = window->findChild<QMessageBox*>();
        return box && box->isVisible();
    }, std::chrono::seconds(10)));
    // The first button is OK.
    QAbstractButton* ok = nullptr;
    // The button is found by its role and not by its text, which depends on the language.
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::AcceptRole)
            ok = button;
    ASSERT_NE(ok, nullptr);
    ok->click();
    // The answer is handled after the click, so the state is waited for, with B fetched anew each
    // time.
    ASSERT_TRUE(testsupport::spinUntil([&] { return DocumentEntityAccessors::qzIsDeleted(byTitle(QStringLiteral("B"))); },
                                       std::chrono::seconds(10)));
    EXPECT_FALSE(DocumentEntityAccessors::qzIsDeleted(byTitle(QStringLiteral("A"))));
    EXPECT_FALSE(DocumentEntityAccessors::qzIsDeleted(byTitle(QStringLiteral("C"))));
    // The deletion saves by itself, like the other commands.
    EXPECT_FALSE(moc->hasChanges());
    // Its PDF stays: copies of a document share it.
    EXPECT_TRUE(QFileInfo::exists(bFile));
}

TEST_F(CommandsTest, NewDocumentsTakeTheNodesObjectAndCopiesAreDocumentsOfTheirOwn)
{
    open();
    CategoryEntity* travel = entity<CategoryEntity>(QStringLiteral("Travel"));
    DocumentEntity* a = document(QStringLiteral("A"));
    a->setCategory(travel);
    a->setGross(Decimal::fromString(QStringLiteral("12.50")));
    givePdf(a);
    save();
    window->show();
    ASSERT_TRUE(rebuilt());
    // The node of a category is addressed by the uid of the category. The new document is to take
    // over its category from there.
    ASSERT_TRUE(selectNode(travel->uid()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 1; }, std::chrono::seconds(10)));

    UndoManager* undo = moc->undoManager();
    // The setup gets a group of its own, so that creating the document can be counted as a single
    // step.
    undo->endEventGroup();
    const int steps = undo->undoCount();
    ASSERT_TRUE(send("doNewEntry"));
    const QList<ManagedObject*> all = moc->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>());
    ASSERT_EQ(all.size(), 2);
    // The order in which the store returns the two documents is not fixed, so the new one is
    // whichever is not A.
    DocumentEntity* made = static_cast<DocumentEntity*>(all[0] == a ? all[1] : all[0]);
    EXPECT_EQ(made->category(), travel);
    // An unset value counts as busy here: the new document must be marked as not busy explicitly.
    EXPECT_FALSE(made->busy().value_or(true));
    EXPECT_TRUE(made->importGroupDate().isValid());
    EXPECT_FALSE(moc->hasChanges());
    testsupport::spinFor(std::chrono::milliseconds(10));
    EXPECT_EQ(undo->undoCount(), steps + 1);
    // Selecting the new document has to wait until the list contains it, which happens in a later
    // turn of the event loop.
    ASSERT_TRUE(testsupport::spinUntil([&] { return list()->arrayController()->selectedObjects() == QList<DocumentEntity*>{made}; },
                                       std::chrono::seconds(10)));

    select({QStringLiteral("A")});
    ASSERT_TRUE(send("doDuplicateEntry"));
    DocumentEntity* copy = nullptr;
    // The copy has the same title as A, so byTitle() could return either; here A is left out by
    // its pointer.
    for (ManagedObject* o : moc->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>()))
        if (auto* d = static_cast<DocumentEntity*>(o); d != a && d->title() == QStringLiteral("A"))
            copy = d;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->uid(), a->uid());
    EXPECT_EQ(copy->category(), travel);
    EXPECT_EQ(copy->gross(), a->gross());
    // Both documents refer to one stored file, which is not duplicated. This is why deleting one
    // of them for good must not remove the PDF.
    EXPECT_EQ(DocumentEntityAccessors::qzAsset(copy), DocumentEntityAccessors::qzAsset(a));
    ASSERT_TRUE(testsupport::spinUntil([&] { return list()->arrayController()->selectedObjects() == QList<DocumentEntity*>{copy}; },
                                       std::chrono::seconds(10)));
}

TEST_F(CommandsTest, OnlyWebAddressesAndHarmlessSourceFilesAreOpened)
{
    struct Address {
        QString text;
        bool opened;
    };
    const std::vector<Address> addresses{
        {"https://example.org/invoice?id=1", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"vanteo://import?content=x", false},
        {"https://", false},
        {"example.org", false},
        {"", false},
    };
    for (const Address& a : addresses) {
        SCOPED_TRACE(a.text.toStdString());
        EXPECT_EQ(QBDocumentCommands::isOpenableAddress(a.text), a.opened);
    }

    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("scan.pdf"));
    // Named like a PDF but executable, so the suffix alone cannot decide.
    const QString program = dir.filePath(QStringLiteral("run.pdf"));
    const QString entry = dir.filePath(QStringLiteral("app.desktop"));
    const QString link = dir.filePath(QStringLiteral("link.pdf"));
    ASSERT_TRUE(testsupport::writeFile(plain, "%PDF-1.4"));
    ASSERT_TRUE(testsupport::writeFile(program, "#!/bin/sh\n"));
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(testsupport::writeFile(entry, "[Desktop Entry]\nExec=x\n"));
    // A link with a plain name that leads to the executable; its own name gives no hint of that.
    ASSERT_TRUE(QFile::link(program, link));
    struct Source {
        QString path;
        bool opened;
    };
    // Only the ordinary file passes. Refused are the executable, the desktop entry, the link, the
    // folder and the path where nothing exists.
    const std::vector<Source> sources{
        {plain, true}, {program, false}, {entry, false}, {link, false}, {dir.path(), false}, {dir.filePath("gone.pdf"), false},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.path.toStdString());
        EXPECT_EQ(QBDocumentCommands::isOpenableSourceFile(s.path), s.opened);
    }

    openWith({QStringLiteral("web"), QStringLiteral("script"), QStringLiteral("file"), QStringLiteral("program")});
    byTitle(QStringLiteral("web"))->setUrlString(QStringLiteral("https://example.org/a"));
    byTitle(QStringLiteral("script"))->setUrlString(QStringLiteral("javascript:alert(1)"));
    byTitle(QStringLiteral("file"))->setUrlString(QUrl::fromLocalFile(plain).toString());
    byTitle(QStringLiteral("program"))->setUrlString(QUrl::fromLocalFile(program).toString());
    save();
    // A mixed selection: the command opens what it may and raises one alert for the rest, instead
    // of giving up on both.
    select({QStringLiteral("web"), QStringLiteral("script")});
    ASSERT_TRUE(send("doMenuOpenOriginalSourceURL"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/a"))});
    EXPECT_EQ(alerts.size(), 1);
    // Both recorders are emptied, so the counts below belong to the source files alone.
    opened.clear();
    alerts.clear();
    select({QStringLiteral("file"), QStringLiteral("program")});
    ASSERT_TRUE(send("doMenuOpenOriginalSourceFiles"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(plain)});
    EXPECT_EQ(alerts.size(), 1);

    // Showing asks the file manager, and without one opens the folder.
    QList<QStringList> revealed;
    // The answer of the pretended file manager. The function reads it at each call, so the test
    // can switch from success to failure without setting it again.
    bool answers = true;
    QBDocumentCommands::setFileRevealer([&](const QStringList& files) {
        revealed.append(files);
        return answers;
    });
    opened.clear();
    select({QStringLiteral("file")});
    ASSERT_TRUE(send("doMenuShowOriginalSourceFiles"));
    EXPECT_EQ(revealed, QList<QStringList>{{plain}});
    EXPECT_TRUE(opened.isEmpty());
    answers = false;
    ASSERT_TRUE(send("doMenuShowOriginalSourceFiles"));
    // The fallback opens the folder that holds the file and not the file itself.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

TEST_F(CommandsTest, OpeningHandsOutCopiesNeverTheAssets)
{
    openWith({QStringLiteral("A")});
    DocumentEntity* a = byTitle(QStringLiteral("A"));
    givePdf(a);
    save();
    const QString asset = DocumentEntityAccessors::qzAssetFileUrl(a).toLocalFile();
    select({QStringLiteral("A")});
    ASSERT_TRUE(send("doMenuOpenFiles"));
    ASSERT_EQ(opened.size(), 1);
    const QString copy = opened.first().toLocalFile();
    // Canonical paths resolve symbolic links, so a link to the asset would be recognised as the
    // asset and fail here.
    EXPECT_NE(QFileInfo(copy).canonicalFilePath(), QFileInfo(asset).canonicalFilePath());
    // The desktop chooses the application by the type of the file, so the copy has to keep the
    // suffix.
    EXPECT_TRUE(copy.endsWith(QLatin1String(".pdf")));
    EXPECT_EQ(testsupport::readFile(copy), testsupport::readFile(asset));
    // Writing into the copy leaves the asset as it was.
    ASSERT_TRUE(testsupport::writeFile(copy, "changed"));
    EXPECT_NE(testsupport::readFile(asset), QByteArray("changed"));
}

TEST_F(CommandsTest, TheShareMenuOffersThePdfApplicationsInTheirOrderAndLaunchesThemWithCopies)
{
    QTemporaryDir xdg;
    // These variables decide where desktop entries and default applications are looked up.
    // Pointing them at an empty temporary folder keeps the applications installed on the machine
    // out of the menu.
    const QByteArray names[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};
    QList<QByteArray> old;
    // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the restoring loop at the end relies on that difference.
    for (const QByteArray& n : names)
        old.append(qgetenv(n.constData()));
    qputenv("XDG_DATA_HOME", xdg.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_DIRS", xdg.filePath(QStringLiteral("sys")).toUtf8());
    qputenv("XDG_CONFIG_HOME", xdg.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", xdg.filePath(QStringLiteral("etc")).toUtf8());
    // The desktop's name in lower case is the prefix of its list of defaults, so "TEST" belongs to
    // the file test-mimeapps.list written below.
    qputenv("XDG_CURRENT_DESKTOP", "TEST");
    const auto entry = [&](const QString& id, const QByteArray& name, const QByteArray& exec) {
        ASSERT_TRUE(testsupport::writeFile(xdg.filePath(QStringLiteral("sys/applications/") + id + QStringLiteral(".desktop")),
                                           "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                                               "\nMimeType=application/pdf;\n"));
    };
    // This entry handles PDFs too, yet the expected menu leaves it out: only the viewer and the
    // editor are offered.
    entry(QStringLiteral("de.tavrolin.Vanteo"), "Vanteo", "vanteo %U");
    // "%f" takes a single file, so two documents mean two launches. The editor's "%F" takes all
    // the files in one launch.
    entry(QStringLiteral("viewer"), "Viewer", "view --single %f");
    entry(QStringLiteral("editor"), "Editor", "edit %F");
    // Makes the viewer the default application for PDFs, which puts it in front of the editor; by
    // name it would come second.
    ASSERT_TRUE(testsupport::writeFile(xdg.filePath(QStringLiteral("config/test-mimeapps.list")),
                                       "[Default Applications]\napplication/pdf=viewer.desktop\n"));

    openWith({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("no file")});
    givePdf(byTitle(QStringLiteral("A")));
    givePdf(byTitle(QStringLiteral("B")));
    save();

    const auto titles = [](QMenu* menu) {
        QStringList out;
        for (QAction* item : menu->actions())
            out.append(item->isSeparator() ? QStringLiteral("-") : item->text());
        return out;
    };
    // Six entries, at positions 0 to 5, so the first application is at position 6. The labels pass
    // through lc() because the menu is translated.
    const QStringList fixed{lc(QStringLiteral("Export…")), lc(QStringLiteral("Report…")), QStringLiteral("-"),
                            lc(QStringLiteral("Print Documents…")), lc(QStringLiteral("Print Documents Formatted…")),
                            QStringLiteral("-")};
    // Documents without a PDF file: only the fixed items.
    select({QStringLiteral("no file")});
    // Made without a parent, so the test owns the menu and has to delete it.
    std::unique_ptr<QMenu> menu(list()->commands()->makeShareMenu(nullptr));
    EXPECT_EQ(titles(menu.get()), fixed);

    select({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("no file")});
    // The menu reflects the selection at the time it is made, so a new selection needs a new menu.
    menu.reset(list()->commands()->makeShareMenu(nullptr));
    QStringList expected = fixed;
    expected << QStringLiteral("Viewer") << QStringLiteral("Editor");
    // The mail entry depends on whether xdg-email is installed on the machine, so the expectation
    // has to ask the same question.
    const bool mail = !QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty();
    if (mail)
        expected << lc(QStringLiteral("E-Mail"));
    EXPECT_EQ(titles(menu.get()), expected);

    const QString assetA = DocumentEntityAccessors::qzAssetFileUrl(byTitle(QStringLiteral("A"))).toLocalFile();
    // Position 6 is the viewer, right after the six fixed entries.
    menu->actions().at(6)->trigger();
    // One viewer per file, with copies of the PDFs.
    ASSERT_EQ(launched.size(), 2);
    for (const QStringList& call : std::as_const(launched)) {
        // The program, "--single" and one path make three. The document without a file causes no
        // launch.
        ASSERT_EQ(call.size(), 3);
        EXPECT_EQ(call.mid(0, 2), (QStringList{"view", "--single"}));
        EXPECT_TRUE(QFileInfo::exists(call[2]));
        EXPECT_NE(QFileInfo(call[2]).canonicalFilePath(), QFileInfo(assetA).canonicalFilePath());
    }
    launched.clear();
    menu->actions().at(7)->trigger();
    ASSERT_EQ(launched.size(), 1);
    // One call with "edit" and the two paths, again three entries but now in a single launch.
    EXPECT_EQ(launched.first().size(), 3);
    if (mail) {
        launched.clear();
        menu->actions().at(8)->trigger();
        ASSERT_EQ(launched.size(), 1);
        EXPECT_EQ(launched.first().first(), QStringLiteral("xdg-email"));
        // Each PDF is attached with an option of its own, so two documents give two.
        EXPECT_EQ(launched.first().count(QStringLiteral("--attach")), 2);
    }
    // The share button pops the menu up.
    ASSERT_TRUE(QBActions::sendAction("doShare", window->shareButton(), window->shareButton()));
    ASSERT_NE(list()->commands()->shareMenu(), nullptr);
    EXPECT_TRUE(list()->commands()->shareMenu()->isVisible());
    // The popup would otherwise stay open and hold on to mouse and keyboard input.
    list()->commands()->shareMenu()->close();

    for (qsizetype i = 0; i < qsizetype(std::size(names)); ++i) {
        // A variable that was unset before is removed again instead of being left behind as an
        // empty one.
        if (old[i].isNull())
            qunsetenv(names[i].constData());
        else
            qputenv(names[i].constData(), old[i]);
    }
}

TEST_F(CommandsTest, PrintingOneDocumentPrintsItsFileAndSeveralAJoinedFileThatGoes)
{
    openWith({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("none"), QStringLiteral("none either")});
    givePdf(byTitle(QStringLiteral("A")));
    givePdf(byTitle(QStringLiteral("B")));
    save();
    const QString assetA = DocumentEntityAccessors::qzAssetFileUrl(byTitle(QStringLiteral("A"))).toLocalFile();

    select({QStringLiteral("A")});
    ASSERT_TRUE(send("doPrintDuplex"));
    // No waiting is needed: a single document has nothing to join, so its file goes to the print
    // service during the command.
    ASSERT_EQ(ReportDouble::printed.size(), 1);
    EXPECT_EQ(ReportDouble::printed[0].file, assetA);
    // The asset itself is printed here. Removing it after printing would delete the PDF from the
    // library.
    EXPECT_FALSE(ReportDouble::printed[0].options.removeAfter);
    EXPECT_TRUE(ReportDouble::printed[0].options.fitToPage);
    EXPECT_FALSE(ReportDouble::printed[0].title.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(assetA));

    ReportDouble::printed.clear();
    select({QStringLiteral("A"), QStringLiteral("B")});
    ASSERT_TRUE(send("doPrintDocuments"));
    // Joining several PDFs runs in the background, so the print call comes later than the command
    // returns.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ReportDouble::printed.isEmpty(); }, std::chrono::seconds(20)));
    // Copied by value, because the list is cleared before the next part.
    const PrintCall joined = ReportDouble::printed[0];
    EXPECT_NE(joined.file, assetA);
    EXPECT_TRUE(joined.options.removeAfter);
    // The contents were read inside printPdf(); the file itself is gone by now, as the line after
    // next confirms.
    EXPECT_TRUE(joined.bytes.startsWith("%PDF"));
    EXPECT_FALSE(QFileInfo::exists(joined.file));

    // Formatted, with stamped pages: also a file of its own that goes.
    ReportDouble::printed.clear();
    select({QStringLiteral("A")});
    ASSERT_TRUE(send("doPrintFormatted"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ReportDouble::printed.isEmpty(); }, std::chrono::seconds(20)));
    // Even one document gets a new file when it is formatted, because the pages are stamped and
    // the asset must not change.
    EXPECT_NE(ReportDouble::printed[0].file, assetA);
    EXPECT_FALSE(QFileInfo::exists(ReportDouble::printed[0].file));

    // Nothing written: the user hears of it and nothing is printed.
    ReportDouble::printed.clear();
    alerts.clear();
    // Neither document has a PDF, so joining them yields no file to print.
    select({QStringLiteral("none"), QStringLiteral("none either")});
    ASSERT_TRUE(send("doPrintDocumentsDuplex"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !alerts.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(ReportDouble::printed.isEmpty());

    // With no selection the report gets every listed document.
    list()->arrayController()->setSelectedObjects({});
    ASSERT_TRUE(send("doReport"));
    EXPECT_EQ(ReportDouble::reported, QList<int>{4});
}

TEST_F(CommandsTest, TheDesktopsShortcutsReachTheCommandsFromTheList)
{
    openWith({QStringLiteral("A"), QStringLiteral("B")});
    givePdf(byTitle(QStringLiteral("A")));
    save();
    // Shortcuts work only in the active window, and only for the widget with the focus, so both
    // are set up before any key is sent.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QBDocumentTableView* table = list()->tableView();
    table->setFocus(Qt::OtherFocusReason);
    select({QStringLiteral("A")});

    // Emptied first, so that the format found afterwards can only come from the key press.
    QApplication::clipboard()->clear();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    ASSERT_NE(QApplication::clipboard()->mimeData(), nullptr);
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(QBPasteboardHelper::internalType));

    QTest::keyClick(table, Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(ReportDouble::printed.size(), 1);
    EXPECT_EQ(ReportDouble::printed[0].file, DocumentEntityAccessors::qzAssetFileUrl(byTitle(QStringLiteral("A"))).toLocalFile());

    // The Delete key moves the selected document to the trash, which is not the permanent
    // deletion.
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_TRUE(byTitle(QStringLiteral("A"))->archived().value_or(false));
    EXPECT_FALSE(byTitle(QStringLiteral("B"))->archived().value_or(false));
}

TEST_F(CommandsTest, ATestLibraryIsWrittenWhereTheUserChoseAndOpened)
{
    openWith({QStringLiteral("A")});
    QAction item;
    QBActions::setActionName(&item, "doGenerateFakeData");
    // Only with the debug setting.
    setDefault(QStringLiteral("Debug"), false);
    EXPECT_FALSE(QBActions::validate(&item, list()->tableView()));
    EXPECT_FALSE(item.isVisible());
    setDefault(QStringLiteral("Debug"), true);
    EXPECT_TRUE(QBActions::validate(&item, list()->tableView()));

    // Cancelled: nothing is written or opened.
    QBSavePanel::setResponder([](const QBSavePanel&) { return std::optional<QString>(); });
    ASSERT_TRUE(send("doGenerateFakeData"));
    // Leaves time for a library to be written by mistake before its absence is checked.
    testsupport::spinFor(std::chrono::milliseconds(50));
    // Only the library opened by the fixture is there.
    EXPECT_EQ(controller.documents().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath(QStringLiteral("Test Library"))));

    const QString folder = m_root.filePath(QStringLiteral("Test Library"));
    QBSavePanel::setResponder([folder](const QBSavePanel&) { return std::optional<QString>(folder); });
    ASSERT_TRUE(send("doGenerateFakeData"));
    // The panel has given its answer during the command, so the responder can be removed before
    // the library is finished.
    QBSavePanel::setResponder({});
    const auto opened = [&] {
        // Canonical paths are compared, because a temporary folder may be reached through a
        // symbolic link and then have two spellings.
        for (const std::shared_ptr<QBBillvaneLibrary>& document : controller.documents())
            if (QFileInfo(document->fileURL()).canonicalFilePath() == QFileInfo(folder).canonicalFilePath())
                return true;
        return false;
    };
    // The library is written and opened after the command has returned, hence the long limit.
    ASSERT_TRUE(testsupport::spinUntil(opened, std::chrono::seconds(60)));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("info.json"))));
}
