/*
 * Shows the sums of the selected documents in a web page, and offers tax, export, report and print
 * for the same documents. An update takes IDs, title and settings on the main thread, reads and
 * calculates on a serial render queue, and comes back to the main thread to hand the JSON to the
 * page by script. The last JSON handed over is kept so that an equal model is not sent again; a
 * mode change, the net switch and a page load clear it to force a redraw. Queued work carries a
 * shared alive flag, because its blocks can run after the controller is gone. viewDidLoad makes
 * the queues before it loads the page, since the first update starts when the load ends.
 */
#include "ui/window/QBDashboardViewController.h"

#include "export/print/ZPPrintPaper.h"
#include "model/DocumentEntity.h"
#include "model/QBGlobal.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBExport.h"
#include "model/library/QBReport.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/web/WebEngineSetup.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBAppearance.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBWebView.h"
#include "ui/window/QBDashboardModel.h"
#include "ui/window/QBDashboardReader.h"
#include "ui/window/QBDashboardWebPage.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListViewController.h"
#include "ui/window/QBVATHandOff.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("Dashboard"));
    return log;
}

// The two work as a pair: the badge notification only marks the figures as stale, and the
// dashboard notification redraws them only if they are marked.
const QString shouldUpdateDashboard = QStringLiteral("NOTIFICATION_shouldUpdateDashboard");
const QString shouldUpdateBadge = QStringLiteral("NOTIFICATION_shouldUpdateBadge");

// The JSON text as a script literal: the two line separators JSON allows in texts are escaped.
QString scriptLiteral(QString json)
{
    // In script source these characters used to end a line, and so broke a string literal. Within
    // a JSON text the escape stands for the same character, so the page gets the text unchanged.
    json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return json;
}

// The open library's default currency.
QString defaultCurrency()
{
    return QBGlobal::sharedObject().currentCurrencyCode().value_or(QString());
}

}  // namespace

QBDashboardViewController::QBDashboardViewController()
{
    m_modeTimer.setSingleShot(true);
    m_modeTimer.setInterval(100);
    connect(&m_modeTimer, &QTimer::timeout, this, [this] {
        // The mode is no part of the settings the model is made from, so after a mode change the
        // JSON would be equal and the update would stop before it reaches setDarkMode. The empty
        // text makes it go through.
        setPrevJSONString(QString());
        updateValuesInWebView();
    });
}

QBDashboardViewController::~QBDashboardViewController()
{
    // Cleared before the waiting below: an operation that is just ending may still post a block to
    // the main queue, and that block must find the flag down when it runs after this destructor.
    m_alive->store(false);
    removeObservers();
    if (m_renderQueue) {
        m_renderQueue->cancelAllOperations();
        m_renderQueue->waitUntilAllOperationsAreFinished();
    }
    // The tax read is given no cancel question, so one that is already running is waited for to
    // its end.
    if (m_taxQueue) {
        m_taxQueue->cancelAllOperations();
        m_taxQueue->waitUntilAllOperationsAreFinished();
    }
    setRepresentedObject(QVariant());
}

bool QBDashboardViewController::webEngineReady()
{
    // The engine needs its set-up before the application object was made (prepareWebEngine()):
    // our page scheme registered, and as root the sandbox turned off, which Chromium refuses to
    // run there. Without it a plain text takes the page's place.
    if (!webEngineUnavailableReason().isEmpty())
        return false;
    // For a scheme that was not registered Qt answers an empty one, so comparing the name tells
    // whether the registration took place.
    if (QWebEngineUrlScheme::schemeByName(renderPageScheme).name() != renderPageScheme)
        return false;
    // An ordinary user passes at once; root passes only with the variable set, whatever its value.
    return ::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
}

bool QBDashboardViewController::taxButtonVisible()
{
    // Either condition is enough: an installed target shows the button in any territory, and a
    // German locale shows it without one.
    return QBVATHandOff::isSteuererklaerungInstalled() || QLocale().territory() == QLocale::Germany;
}

QWidget* QBDashboardViewController::makeView()
{
    auto* view = new QBView;
    view->setObjectName(QStringLiteral("dashboardView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(view);
    bar->setObjectName(QStringLiteral("dashboardBar"));
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(8, 6, 8, 6);
    m_netButton = new QCheckBox(lc(QStringLiteral("Net amounts")), bar);
    m_netButton->setObjectName(QStringLiteral("dashboardNet"));
    if (const auto defaults = QBUserDefaults::standard())
        m_netButton->setChecked(defaults->boolForKey(QStringLiteral("DashboardAmountsNet")));
    // Connected after setChecked, so that restoring the stored state neither writes it back nor
    // starts an update.
    connect(m_netButton, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before the update below, which takes its settings afresh from the user defaults.
        if (const auto defaults = QBUserDefaults::standard())
            defaults->setBool(on, QStringLiteral("DashboardAmountsNet"));
        setPrevJSONString(QString());
        updateValuesInWebView();
    });
    buttons->addWidget(m_netButton);
    buttons->addStretch(1);
    // The helper captures by reference because it is used only within makeView. The click handler
    // outlives that call and therefore copies what it needs; it hands the button itself to the
    // action as the sender.
    const auto addButton = [&](const QString& key, const QString& name, void (QBDashboardViewController::*action)(QObject*)) {
        auto* button = new QPushButton(localize(key), bar);
        button->setObjectName(name);
        button->setFlat(true);
        connect(button, &QPushButton::clicked, this, [this, action, button] { (this->*action)(button); });
        buttons->addWidget(button);
        return button;
    };
    // The only button that is kept, because viewDidLoad decides later whether it is visible.
    m_taxButton = addButton(QStringLiteral("VAT-Tax"), QStringLiteral("dashboardTax"), &QBDashboardViewController::doTax);
    addButton(QStringLiteral("Export"), QStringLiteral("dashboardExport"), &QBDashboardViewController::doExport);
    addButton(QStringLiteral("Report"), QStringLiteral("dashboardReport"), &QBDashboardViewController::doReport);
    addButton(QStringLiteral("Print"), QStringLiteral("dashboardPrint"), &QBDashboardViewController::doPrint);
    layout->addWidget(bar);

    if (webEngineReady()) {
        auto* web = new QBWebView(view);
        web->setObjectName(QStringLiteral("dashboardWebView"));
        m_page = new QBDashboardWebPage(web);
        web->setPage(m_page);
        // Only Copy and Select All: the engine's other items navigate or write files.
        web->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(web, &QWidget::customContextMenuRequested, this, [this, web](const QPoint& at) {
            if (!m_page)
                return;
            auto* menu = new QMenu(web);
            // popup() returns at once, so no code here is left to delete the menu; it deletes
            // itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(m_page->action(QWebEnginePage::Copy));
            menu->addAction(m_page->action(QWebEnginePage::SelectAll));
            localize(menu);
            menu->popup(web->mapToGlobal(at));
        });
        connect(m_page, &QWebEnginePage::loadFinished, this, &QBDashboardViewController::pageDidLoad);
        connect(m_page, &QBDashboardWebPage::rendered, this, &QBDashboardViewController::pageRendered);
        m_webView = web;
        layout->addWidget(web, 1);
    } else {
        // No page is made on this branch, so updates, setDarkMode and printToPdf stop at their
        // checks of m_page. Export, report and tax do not use the page and go on working.
        m_noEngine = new QLabel(lc(QStringLiteral("The statistics cannot be shown here.")), view);
        m_noEngine->setObjectName(QStringLiteral("dashboardUnavailable"));
        m_noEngine->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_noEngine, 1);
    }
    return view;
}

void QBDashboardViewController::viewDidLoad()
{
    QBViewController::viewDidLoad();
    m_renderQueue = std::make_unique<OperationQueue>(QStringLiteral("dashboard render"));
    // One render at a time: an older one cannot end after a newer one and put its figures back on
    // the page.
    m_renderQueue->setMaxConcurrentOperationCount(1);
    // A queue of its own, since every update cancels all operations of the render queue and would
    // take a running hand-off with them.
    m_taxQueue = std::make_unique<OperationQueue>(QStringLiteral("dashboard tax"));
    m_taxQueue->setMaxConcurrentOperationCount(1);
    // Looked up once here and put into the settings of each update.
    m_monthNames = QBDashboardSettings::localizedMonthNames();
    if (m_taxButton)
        m_taxButton->setVisible(taxButtonVisible());
    addObservers();
    // Comes last, as the end of the load calls updateValuesInWebView, which does nothing without
    // the render queue.
    if (m_page)
        m_page->loadDashboard();
}

void QBDashboardViewController::addObservers()
{
    // A second registration would run each handler twice per notification.
    if (m_observing)
        return;
    m_observing = true;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Delivered on the main queue, because the update asserts that it runs on the main thread.
    center.addObserver(this, shouldUpdateDashboard, nullptr, [this](const Notification&) { handleUpdateContent(); },
                       DispatchQueue::main());
    center.addObserver(this, shouldUpdateBadge, nullptr, [this](const Notification&) { handleNeedUpdateContent(); },
                       DispatchQueue::main());
}

void QBDashboardViewController::removeObservers()
{
    if (!m_observing)
        return;
    m_observing = false;
    NotificationCenter::defaultCenter().removeObservers(this);
}

void QBDashboardViewController::viewWillAppear()
{
    QBViewController::viewWillAppear();
    m_onScreen = true;
    // The view has its window only once it is placed in one, so the filter is installed here and
    // not in makeView. For a view without a parent window() answers the view itself, and no filter
    // is installed.
    if (QWidget* window = view()->window(); window && window != view())
        window->installEventFilter(this);
}

void QBDashboardViewController::viewWillDisappear()
{
    m_onScreen = false;
    m_modeTimer.stop();
    if (isViewLoaded())
        if (QWidget* window = view()->window(); window && window != view())
            window->removeEventFilter(this);
    QBViewController::viewWillDisappear();
}

bool QBDashboardViewController::eventFilter(QObject* watched, QEvent* event)
{
    const bool handled = QBViewController::eventFilter(watched, event);
    // The events are only noticed: the result of the base class is returned, so nothing is
    // swallowed here.
    if (m_onScreen && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        modeChanged();
    return handled;
}

void QBDashboardViewController::modeChanged()
{
    // Starting a running timer begins its 100 ms anew, so a burst of events ends in one redraw:
    // events at 0, 60 and 90 ms redraw once, at 190 ms.
    m_modeTimer.start();
}

void QBDashboardViewController::setRepresentedObject(const QVariant& object)
{
    QBViewController::setRepresentedObject(object);
    // A new object only marks the figures as stale; drawing waits for the dashboard notification.
    // An empty value, as the destructor sets, leaves the flag alone.
    if (object.isValid() && object.value<QObject*>())
        m_needsUpdate = true;
}

QBDocumentListArrayController* QBDashboardViewController::arrayController() const
{
    // Null for no object as well as for one of another class; the callers take both as nothing to
    // show.
    return qobject_cast<QBDocumentListArrayController*>(representedObject().value<QObject*>());
}

QList<DocumentEntity*> QBDashboardViewController::selectedObjects() const
{
    QBDocumentListArrayController* controller = arrayController();
    if (!controller)
        return {};
    // Selected documents win, and an empty selection stands for the whole list: with 3 of 200
    // selected the figures cover 3, with none selected all 200. Page, export, report and tax all
    // take their documents from here.
    QList<DocumentEntity*> selected = controller->selectedObjects();
    if (!selected.isEmpty())
        return selected;
    return controller->model() ? controller->model()->arrangedDocuments() : QList<DocumentEntity*>();
}

QString QBDashboardViewController::listTitle() const
{
    QBDocumentListArrayController* controller = arrayController();
    if (!controller)
        return QString();
    // The title belongs to the tree node of the list that owns the array controller. With another
    // parent, or without a node, the title stays empty.
    if (const auto* list = qobject_cast<const QBDocumentListViewController*>(controller->parent()))
        if (const QBTreeObjectPtr node = list->treeObject())
            return node->title();
    return QString();
}

QString QBDashboardViewController::prevJSONString() const
{
    // The copy is made under the lock, so callers compare it without holding the mutex.
    QMutexLocker lock(&m_jsonMutex);
    return m_prevJSONString;
}

void QBDashboardViewController::setPrevJSONString(const QString& json)
{
    QMutexLocker lock(&m_jsonMutex);
    m_prevJSONString = json;
}

void QBDashboardViewController::handleNeedUpdateContent()
{
    m_needsUpdate = true;
}

void QBDashboardViewController::handleUpdateContent()
{
    // The flag is cleared by the update itself, so repeated notifications without a change in
    // between cost nothing.
    if (m_needsUpdate)
        updateValuesInWebView();
}

void QBDashboardViewController::pageDidLoad(bool ok)
{
    // A refused navigation away ends as a failed load too; the page stays as it was.
    if (!ok) {
        // Only a failure before the first successful load is worth a warning; later ones leave the
        // shown page in use.
        if (!m_pageLoaded)
            logger().warn(QStringLiteral("The dashboard page did not load"));
        return;
    }
    // Set before the update below, which returns early as long as the flag is down.
    m_pageLoaded = true;
    // A model handed over before the page was there is lost: the next one goes through.
    setPrevJSONString(QString());
    updateValuesInWebView();
}

void QBDashboardViewController::setDarkMode(bool dark)
{
    if (m_page)
        m_page->runJavaScript(dark ? QStringLiteral("setDarkMode(true)") : QStringLiteral("setDarkMode(false)"));
}

void QBDashboardViewController::updateValuesInWebView()
{
    velAssertMain();
    // Cleared even if the checks below end the update. Nothing is lost when the page is not loaded
    // yet, since pageDidLoad updates without asking the flag.
    m_needsUpdate = false;
    // Cancelled before the checks, so that figures of an earlier selection are given up even when
    // this call has nothing to draw.
    if (m_renderQueue)
        m_renderQueue->cancelAllOperations();
    if (!arrayController() || !m_renderQueue || !m_page || !m_pageLoaded)
        return;
    QBBillvaneLibrary* open = library();
    const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc)
        return;
    // Taken here, on the main thread: the IDs, the title and the settings; the rest is read on
    // the render queue.
    const QList<DocumentEntity*> documents = selectedObjects();
    // The document objects belong to the main context and must not be used on the render queue;
    // their IDs can be, and the reader fetches the rows by them.
    QList<ObjectID> ids;
    ids.reserve(documents.size());
    for (const DocumentEntity* d : documents)
        ids.append(d->objectID());
    const QString title = listTitle();
    QBDashboardSettings settings = QBDashboardSettings::current(defaultCurrency());
    settings.monthNames = m_monthNames;
    const auto coordinator = moc->persistentStoreCoordinator();
    // Shared rather than read through the controller, so the flag can still be asked after the
    // controller is deleted.
    const std::shared_ptr<std::atomic<bool>> alive = m_alive;
    QPointer<QBDashboardViewController> self(this);

    // Everything is captured as a copy and no member is used, so the calculation does not depend
    // on the controller or on later changes of the selection.
    auto operation = std::make_shared<BlockOperation>([=](BlockOperation& op) {
        if (op.isCancelled() || !alive->load())
            return;
        // The tax values per rate are left out (false), which saves a read of all tax values; only
        // the tax hand-off asks for them.
        const QBDashboardData data =
            QBDashboardReader::read(coordinator, ids, settings.currency, false, [&op] { return op.isCancelled(); });
        // A cancelled read answers the part it has so far, and sums over that part must not reach
        // the page.
        if (op.isCancelled())
            return;
        const Value::Dictionary model = QBDashboardModel(settings).calculateValuesWithTitle(title, data.documents, data.tags);
        if (op.isCancelled())
            return;
        const Result<QString> json = toJSONString(Value(model));
        if (!json.ok()) {
            logger().warn(QStringLiteral("The dashboard's model could not be written: %1").arg(json.error().message));
            return;
        }
        std::weak_ptr<Operation> weakOp = op.shared_from_this();
        const QString text = json.value();
        OperationQueue::main().addOperation([self, alive, weakOp, text] {
            const auto operation = weakOp.lock();
            // Time passes before the main queue runs this, so controller and operation are checked
            // once more. An operation that is already released counts as not cancelled.
            if (!alive->load() || !self || (operation && operation->isCancelled()))
                return;
            // An unchanged model makes no call into the page at all.
            if (text == self->prevJSONString())
                return;
            self->setPrevJSONString(text);
            if (!self->m_page)
                return;
            // Counts the models that go into the page, not the updates that ended as unchanged.
            ++self->m_pageCalls;
            // Sent before the model, so that the page draws the new figures in the right styling.
            self->setDarkMode(isDarkMode(self->view()));
            // The JSON stands in the call as an expression, so the page's function receives an
            // object and not a text to parse. The text is put in by a single arg(), so a "%1"
            // within a title stays as it is.
            self->m_page->runJavaScript(QStringLiteral("setRepresentedObject(%1)").arg(scriptLiteral(text)));
        });
    });
    m_renderQueue->addOperation(operation);
}

QPageLayout QBDashboardViewController::printLayout()
{
    // The print paper with margins of 1 cm, 2 cm on the left.
    QSizeF paper = ZPPrintPaper::defaultPaper().size();
    // Sizes are in points, 72 to the inch: 210 mm / 25.4 * 72 = 595.28 and 297 mm give A4, used
    // when no paper size is known.
    if (paper.isEmpty())
        paper = QSizeF(595.28, 841.89);
    // The fuzzy match takes a paper that is a few points off a standard size as that standard
    // size.
    const QPageSize size(paper, QPageSize::Point, QString(), QPageSize::FuzzyMatch);
    // The margins go left, top, right, bottom: 1 cm is 28.35 points, so the 56.7 on the left are 2
    // cm.
    return QPageLayout(size, QPageLayout::Portrait, QMarginsF(56.7, 28.35, 28.35, 28.35), QPageLayout::Point);
}

// Answers the path of the finished PDF or an error. The file then belongs to the receiver, who has
// to see to its removal. Without a loaded page the completion runs before this function returns;
// otherwise it comes later, after the script and the printing. The page is left in the light
// styling, which the caller has to put back.
void QBDashboardViewController::printToPdf(std::function<void(Result<QString>)> completion)
{
    if (!m_page || !m_pageLoaded) {
        completion(Error::withMessage(localize(QStringLiteral("The statistics cannot be shown here."))));
        return;
    }
    QPointer<QBDashboardViewController> self(this);
    // The light styling first; the PDF is made once the page has switched.
    m_page->runJavaScript(QStringLiteral("setDarkMode(false)"), [self, completion](const QVariant&) {
        if (!self || !self->m_page) {
            completion(Error::withMessage(QStringLiteral("The dashboard went away")));
            return;
        }
        const QString path = qbPrivateTempFolderFileNameWithSuffix(QStringLiteral("pdf"));
        if (path.isEmpty()) {
            completion(Error::withMessage(localize(QStringLiteral("The temporary folder is not available."))));
            return;
        }
        // The handler has to disconnect itself, but its connection is known only after connect()
        // has returned; the shared holder lets it find the connection later.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(self->m_page, &QWebEnginePage::pdfPrintingFinished, self,
                              [connection, path, completion](const QString& file, bool ok) {
                                  // The signal belongs to the page and reports each PDF it prints,
                                  // so a file of another call is passed over and this handler
                                  // keeps waiting for its own.
                                  if (file != path)
                                      return;
                                  QObject::disconnect(*connection);
                                  if (!ok) {
                                      // A failed printing may leave a partial file, and no
                                      // receiver learns its path.
                                      QFile::remove(path);
                                      completion(Error::withMessage(
                                          localize(QStringLiteral("The statistics could not be printed."))));
                                      return;
                                  }
                                  completion(path);
                              });
        // Started only after the connection is made, so the end of the printing cannot be missed.
        self->m_page->printToPdf(path, printLayout());
    });
}

void QBDashboardViewController::doPrint(QObject* sender)
{
    Q_UNUSED(sender);
    velAssertMain();
    // The flag stays up until `restore` runs, so further clicks are ignored during the whole
    // print. Each way out below has to call `restore` while the controller lives, or printing
    // would stay blocked.
    if (m_printing)
        return;
    m_printing = true;
    QPointer<QBDashboardViewController> self(this);
    const auto restore = [self] {
        if (!self)
            return;
        self->m_printing = false;
        // printToPdf switched the page to light; this gives it back the mode of the view, or light
        // when no view is loaded.
        self->setDarkMode(self->isViewLoaded() && isDarkMode(self->view()));
        emit self->printFinished();
    };
    printToPdf([self, restore](Result<QString> file) {
        if (!self)
            return;
        QWidget* window = self->isViewLoaded() ? self->view()->window() : nullptr;
        if (!file.ok()) {
            QBAlert alert;
            alert.messageText = QB_LOCALIZABLE("Print");
            alert.informativeText = file.error().message;
            alert.beginSheetModalForWindow(window, {});
            restore();
            return;
        }
        QBBillvaneLibrary* open = self->library();
        QBReport* report = open ? open->report() : nullptr;
        if (!report) {
            // No print service takes the file over here, so it is removed at once.
            QFile::remove(file.value());
            restore();
            return;
        }
        QBPrintOptions options;
        // Nothing in this function removes the PDF once it is handed over; the option leaves that
        // to the print service.
        options.removeAfter = true;
        report->printPdf(file.value(), window, localize(QStringLiteral("Billvane Dashboard")), options,
                         [self, restore](QBPrintOutcome outcome, const QString& message) {
                             // The styling goes back in the service's completion.
                             if (outcome == QBPrintOutcome::Failed && self) {
                                 // Only a failure is reported to the user; other outcomes go
                                 // straight on to `restore`.
                                 QBAlert alert;
                                 alert.messageText = QB_LOCALIZABLE("Print");
                                 alert.informativeText = message;
                                 alert.beginSheetModalForWindow(self->isViewLoaded() ? self->view()->window() : nullptr, {});
                             }
                             restore();
                         });
    });
}

void QBDashboardViewController::doExport(QObject* sender)
{
    Q_UNUSED(sender);
    QBBillvaneLibrary* open = library();
    // With nothing selected the whole list is exported; without an open library or an exporter the
    // click does nothing.
    if (open && open->exporter())
        open->exporter()->exportForPositions(selectedObjects(), isViewLoaded() ? view()->window() : nullptr);
}

void QBDashboardViewController::doReport(QObject* sender)
{
    Q_UNUSED(sender);
    QBBillvaneLibrary* open = library();
    if (open && open->report())
        open->report()->reportForPositions(selectedObjects(), isViewLoaded() ? view()->window() : nullptr);
}

void QBDashboardViewController::doTax(QObject* sender)
{
    Q_UNUSED(sender);
    velAssertMain();
    QPointer<QBDashboardViewController> self(this);
    const std::shared_ptr<std::atomic<bool>> alive = m_alive;
    // The hand-off gets a function and not the figures: library, selection and currency are looked
    // up when it asks for them. The library may be closed by then, which is answered with an
    // error.
    QBVATHandOff::doTax(isViewLoaded() ? view()->window() : nullptr,
                        [self, alive](QBVATHandOff::FiguresCompletion completion) {
        QBBillvaneLibrary* open = self ? self->library() : nullptr;
        const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
        if (!self || !moc || !self->m_taxQueue) {
            completion(Error::withMessage(localize(QStringLiteral("No library is open."))));
            return;
        }
        // The documents as the list offers them, receipts and plain documents alike.
        QList<ObjectID> ids;
        for (const DocumentEntity* d : self->selectedObjects())
            ids.append(d->objectID());
        const QString currency = defaultCurrency();
        // Read here on the main thread and copied into the operation, like the currency, so the
        // figures follow the settings at the time of the request.
        const bool paymentDateSignificant =
            QBUserDefaults::standard() && QBUserDefaults::standard()->boolForKey(QStringLiteral("PaymentDateSignificant"));
        const auto coordinator = moc->persistentStoreCoordinator();
        self->m_taxQueue->addOperation([ids, currency, paymentDateSignificant, coordinator, completion, alive] {
            // Here the tax values per rate are read as well (true), and no cancel question is
            // passed, so the read is always of all the IDs.
            const QBDashboardData data = QBDashboardReader::read(coordinator, ids, currency, true);
            Result<Value::Dictionary> handOff = QBVATHandOff::handOffForDocuments(data.documents, paymentDateSignificant);
            // `mutable` lets the captured result be moved on into the completion instead of
            // copied.
            OperationQueue::main().addOperation([alive, completion, handOff = std::move(handOff)]() mutable {
                // Once the destructor has lowered the flag, the completion is not called any more.
                if (alive->load())
                    completion(std::move(handOff));
            });
        });
    });
}
