/*
 * Holds the part of a library document that works on its store and settings, apart from folder,
 * lock and sync. The subclass drives its life: qbDocumentWillLoad() makes state and settings
 * before there is a store, qbDocumentLoad() needs the context and makes the helpers,
 * attachHelpers() gives them the library, and close() undoes it all. In between, commands fetch
 * documents from the context and pass them to the helpers, while reference numbers live as a
 * pattern and a counter in m_settings. Views learn of changes through signals and through
 * notifications posted on the main queue.
 */
#include "model/library/QBBillvaneLibraryBase.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBBillvaneUtil.h"
#include "model/QBExchangeRate.h"
#include "model/SenderEntity.h"
#include "model/QBWebLink.h"
#include "model/TagEntity.h"
#include "model/library/QBExport.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBReport.h"
#include "model/library/QBSettingsExport.h"
#include "model/library/QBSources.h"
#include "model/library/QBState.h"
#include "model/library/QBTemplateServices.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/Installed.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBRegex.h"
#include "platform/foundation/QBRegexMatch.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObservableSortedList.h"
#include "platform/store/SortDescriptor.h"
#include "platform/store/UndoManager.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <mutex>

namespace {

const QString shouldSaveDocument = QStringLiteral("NOTIFICATION_shouldSaveDocument");
const QString referencePatternKey = QStringLiteral("referencePattern");
const QString referenceCounterKey = QStringLiteral("referenceCounter");
const QString documentEntity = QStringLiteral("DocumentEntity");

Installed<QBBillvaneLibraryBase::ExchangeFactory>& exchangeFactory()
{
    static Installed<QBBillvaneLibraryBase::ExchangeFactory> factory;
    return factory;
}

// Without an installed factory, or when it gives nothing, a QBExchangeRate is made. The result is
// therefore never null, which attachHelpers() relies on.
std::unique_ptr<QBBillvaneUtil> makeExchange()
{
    const QBBillvaneLibraryBase::ExchangeFactory factory = exchangeFactory().get();
    std::unique_ptr<QBBillvaneUtil> helper = factory ? factory() : nullptr;
    return helper ? std::move(helper) : std::make_unique<QBExchangeRate>();
}

// A failed fetch gives the same empty list as a fetch without matches, and objects of another
// class are left out. Callers cannot tell these cases apart.
QList<DocumentEntity*> documentsOf(const std::optional<QList<ManagedObject*>>& objects)
{
    QList<DocumentEntity*> documents;
    if (objects)
        for (ManagedObject* object : *objects)
            if (auto* document = dynamic_cast<DocumentEntity*>(object))
                documents.append(document);
    return documents;
}

}  // namespace

QBBillvaneLibraryBase::QBBillvaneLibraryBase() = default;

QBBillvaneLibraryBase::~QBBillvaneLibraryBase()
{
    NotificationCenter::defaultCenter().removeObservers(this);
}

QString QBBillvaneLibraryBase::currentTreeObjectUid() const
{
    return m_state ? m_state->currentTreeObjectUid() : QString();
}

// Gives null before loading, after closing, and when the installed helper is not a
// QBExchangeRateUpdater.
QBExchangeRateUpdater* QBBillvaneLibraryBase::exchange() const
{
    return dynamic_cast<QBExchangeRateUpdater*>(m_exchange.get());
}

void QBBillvaneLibraryBase::setExchangeFactory(ExchangeFactory factory)
{
    exchangeFactory().set(std::move(factory));
}

// --- Loading -----------------------------------------------------------------------------------

void QBBillvaneLibraryBase::qbDocumentWillLoad()
{
    // Runs before the store is opened, so nothing in this method may use moc().
    m_state = std::make_unique<QBState>();
    const std::optional<QString> settingsPath = joinDocumentPath(QStringLiteral("Settings.plist"));
    Value::Dictionary defaults;
    defaults.insert(QStringLiteral("QBDefaultCurrency"), Value(QBBillvaneSettings::defaultCurrencyCode()));
    defaults.insert(QStringLiteral("ExportSign"), Value(true));
    const QString path = settingsPath.value_or(QString());
    // A file that is there but cannot be read (a stray control character, a copy the cloud has
    // not finished yet) is never replaced: the library opens with the defaults in memory, writes
    // no settings this time, and says why. A missing file is made as usual.
    std::optional<QString> unreadable;
    // An empty path or a missing file skips the check and leaves the reason unset, which leads to
    // the normal settings object below.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const Result<Value> stored = readPlistFile(path);
        if (!stored)
            unreadable = stored.error().message;
        else if (!stored->isDictionary())
            unreadable = QStringLiteral("not a dictionary");
    }
    if (unreadable) {
        logWarn(QStringLiteral("Settings.plist cannot be read (%1); opening with default settings, the file stays as it is"), *unreadable);
        // The empty QVariant stands where the path would be, so these settings are not told of the
        // file. The default values are the same as in the normal case.
        m_settings = std::make_unique<QBBillvaneSettings>(QVariant(), defaults);
        QBLibraryUI::shared().presentError(Error::withMessage(
            lc(QStringLiteral("The library settings (Settings.plist) cannot be read: %1. The library opens with default "
                              "settings; the file is left as it is, and changes to settings are kept only until the "
                              "library closes. Restore or repair the file, then open the library again."))
                .arg(*unreadable)));
    } else {
        m_settings = std::make_unique<QBBillvaneSettings>(QVariant(path), defaults);
    }

    const std::shared_ptr<QBUserDefaults> userDefaults = QBUserDefaults::standard();
    // Filled in only while the setting is absent, so a choice made later is kept. With the default
    // currency "USD" it becomes true, with any other currency false.
    if (userDefaults->objectForKey(QStringLiteral("DateFormatMDY")).isNull()) {
        userDefaults->setBool(QBBillvaneSettings::defaultCurrencyCode() == QLatin1String("USD"),
                              QStringLiteral("DateFormatMDY"));
        userDefaults->synchronize();
    }
}

void QBBillvaneLibraryBase::qbDocumentLoad()
{
    velAssertMain();
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!VEL_ASSERT(context))
        return;

    // Documents left busy by an interrupted import are hidden, not deleted.
    const QList<DocumentEntity*> busy = documentsOf(context->qzFetch(documentEntity, Predicate::withFormat(QStringLiteral("busy == TRUE"))));
    if (!busy.isEmpty()) {
        // Clearing the flag keeps the next load from finding the same documents again; the archive
        // flag takes them out of the lists and the export.
        for (DocumentEntity* document : busy) {
            document->setBusy(false);
            document->setArchived(true);
        }
        context->qzSaveAndHandleError();
    }

    m_count = context->qzCount(documentEntity);
    // Comes after the busy documents were archived: makeReferencePattern() skips archived
    // documents, so a half-imported one cannot set the pattern.
    writeDefaultTemplates();

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Both blocks hold a bare this. That works because close() and the destructor remove the
    // observers registered for this object.
    center.addObserver(this, shouldSaveDocument, nullptr, [this](const Notification&) { saveDocument(); });
    center.addObserver(this, shouldCheckDocumentCountNotification, nullptr, [this](const Notification&) { handleDocumentsCount(); });

    // The helpers are only made here and do not know the library yet. The subclass calls
    // attachHelpers() as a separate step afterwards.
    m_exchange = makeExchange();
    m_import = std::shared_ptr<QBImport>(QBImport::Factory::make());
    m_report = QBReport::Factory::make();
    m_exporter = QBExport::Factory::make();
    m_sources = QBSources::Factory::make();
}

// Call this after qbDocumentLoad() has made all five helpers: the pointers are used without a
// test.
void QBBillvaneLibraryBase::attachHelpers()
{
    const std::shared_ptr<QBLibraryAccess> self = libraryAccess();
    m_exchange->setLibrary(self);
    m_import->setLibrary(self);
    m_report->setLibrary(self);
    m_exporter->setLibrary(self);
    m_sources->setLibrary(self);
}

void QBBillvaneLibraryBase::qbDocumentDisplay()
{
    VelLogger::shared().verbose(QStringLiteral("qbDocumentDisplay"));
    velAssertMain();
    if (m_import)
        m_import->configure();
}

void QBBillvaneLibraryBase::writeDefaultTemplates()
{
    const auto store = [this](const std::optional<QByteArray>& data, const QString& key) {
        // A template that cannot be archived stays empty; the next load makes it again.
        if (data && !data->isEmpty())
            m_settings->setObject(Value(*data), key);
    };
    // A template is made only when its key holds nothing, so one the user has changed is left
    // alone. The settings are written once per group.
    if (m_settings->objectForKeyedSubscript(QStringLiteral("exportPattern")).isNull()) {
        store(QBSettingsExport::defaultExportPatternForLibrary(), QStringLiteral("exportPattern"));
        m_settings->synchronize();
    }
    // The top left template stands for all four corners. If it is there, the other three are not
    // looked at, even when one of them is missing.
    if (m_settings->objectForKeyedSubscript(QStringLiteral("topLeftPattern")).isNull()) {
        store(QBSettingsExport::defaultTopLeftPatternForLibrary(), QStringLiteral("topLeftPattern"));
        store(QBSettingsExport::defaultTopRightPatternForLibrary(), QStringLiteral("topRightPattern"));
        store(QBSettingsExport::defaultBottomLeftPatternForLibrary(), QStringLiteral("bottomLeftPattern"));
        store(QBSettingsExport::defaultBottomRightPatternForLibrary(), QStringLiteral("bottomRightPattern"));
        m_settings->synchronize();
    }
    if (m_settings->objectForKeyedSubscript(referencePatternKey).isNull()) {
        makeReferencePattern();
        m_settings->synchronize();
    }
}

// --- Reference numbers, count and lists --------------------------------------------------------

void QBBillvaneLibraryBase::makeReferencePattern()
{
    const std::shared_ptr<ManagedObjectContext> context = moc();
    // The context is used without a test, so this may be called only while the store is open.
    QList<DocumentEntity*> confirmed = documentsOf(context->qzFetchSetupBlock(documentEntity, [](FetchRequest& request) {
        request.predicate = Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND (confirmed == true) AND (name.length > 0)"));
    }));
    // Highest reference number first, as only the first document is used. The stable sort keeps
    // documents of equal number in the order in which they were fetched.
    std::stable_sort(confirmed.begin(), confirmed.end(), [](const DocumentEntity* a, const DocumentEntity* b) {
        return DocumentEntityAccessors::referenceNumber(a) > DocumentEntityAccessors::referenceNumber(b);
    });

    std::optional<QByteArray> pattern;
    std::int64_t counter = 0;
    if (!confirmed.isEmpty()) {
        // Splits a name around its last run of digits, since the suffix may not contain any.
        // "RE-0041/A" gives the prefix "RE-", the zeros "00", the number "41" and the suffix "/A".
        // In "2024-007" the lazy prefix grows to "2024-", because a digit still follows the first
        // run; zeros are "00" and the number is "7". A name of zeros alone, such as "000", leaves
        // its last zero to the number.
        static const QString expression = QStringLiteral("^(?<prefix>.*?)(?<zeros>0*)(?<number>\\d+)(?<suffix>[^\\d]*)$");
        const auto regex = QBRegex::regexWithPattern(expression, QBRegex::defaultOptions, true);
        const std::optional<QBRegexMatch> match = regex->firstMatchInString(confirmed.constFirst()->name().trimmed());
        if (match) {
            const QString number = match->stringForGroupName(QStringLiteral("number")).value_or(QString());
            const QString zeros = match->stringForGroupName(QStringLiteral("zeros")).value_or(QString());
            // The counter is the number to be given next, not the last one used: "0041" gives 42.
            // The width passed on counts the leading zeros too, here 2 + 2 = 4.
            counter = number.toLongLong() + 1;
            pattern = QBTemplateServices::shared().referencePattern(
                match->stringForGroupName(QStringLiteral("prefix")).value_or(QString()),
                static_cast<int>(zeros.size() + number.size()),
                match->stringForGroupName(QStringLiteral("suffix")).value_or(QString()));
        }
    }
    // Reached when there is no confirmed document, when its name holds no digits, or when the
    // service gave no pattern for the parts. In the last case the counter is already set, and is
    // put back to 0 because it belonged to a pattern that does not exist.
    if (!pattern) {
        counter = 0;
        pattern = QBTemplateServices::shared().defaultPatternForKey(referencePatternKey);
    }
    // An empty pattern is not stored. The key then stays null, and writeDefaultTemplates() tries
    // again at the next load, whereas the counter is written either way.
    if (pattern && !pattern->isEmpty())
        m_settings->setObject(Value(*pattern), referencePatternKey);
    m_settings->setObject(Value(static_cast<long long>(counter)), referenceCounterKey);
    m_settings->synchronize();
}

// Renders the coming number without using it up: repeated calls work from the same counter until
// updateNextReferenceNumber() or nextReferenceNumbers() moves it on. Without settings, or when
// rendering fails, the answer is a null string.
QString QBBillvaneLibraryBase::nextReferenceNumber() const
{
    if (!m_settings)
        return QString();
    const std::int64_t counter = m_settings->objectForKeyedSubscript(referenceCounterKey).integerValue(0);
    const QByteArray pattern = m_settings->objectForKeyedSubscript(referencePatternKey).dataValue();
    return QBTemplateServices::shared().renderReference(pattern, counter, QDateTime::currentDateTime()).value_or(QString());
}

void QBBillvaneLibraryBase::updateNextReferenceNumber()
{
    if (!m_settings)
        return;
    // Sent after the settings test, so that each announcement is followed by the changed signal
    // below. Between the two the counter moves by one and is written out.
    emit nextReferenceNumberWillChange();
    const std::int64_t counter = m_settings->objectForKeyedSubscript(referenceCounterKey).integerValue(0);
    m_settings->setObject(Value(static_cast<long long>(counter + 1)), referenceCounterKey);
    m_settings->synchronize();
    emit nextReferenceNumberChanged();
}

// Takes a whole block of numbers at once, with one settings write and one pair of signals. With
// the counter at 42 and a count of 3 it renders 42, 43 and 44 and stores 45. A count of 0 or less
// changes nothing and sends no signal.
QStringList QBBillvaneLibraryBase::nextReferenceNumbers(qsizetype count)
{
    if (!m_settings || count <= 0)
        return {};
    emit nextReferenceNumberWillChange();
    const std::int64_t counter = m_settings->objectForKeyedSubscript(referenceCounterKey).integerValue(0);
    const QByteArray pattern = m_settings->objectForKeyedSubscript(referencePatternKey).dataValue();
    // One moment for the whole block, so that a pattern that renders the date cannot change in the
    // middle of it.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList out;
    out.reserve(count);
    // A number that cannot be rendered becomes a null string and is still used up, so the list has
    // exactly count entries and matches the caller's items by position.
    for (qsizetype i = 0; i < count; ++i)
        out.append(QBTemplateServices::shared().renderReference(pattern, counter + i, now).value_or(QString()));
    m_settings->setObject(Value(static_cast<long long>(counter + count)), referenceCounterKey);
    m_settings->synchronize();
    emit nextReferenceNumberChanged();
    return out;
}

void QBBillvaneLibraryBase::handleDocumentsCount()
{
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!context)
        return;
    // Lets the context take in changes still pending, so that the count is made on its current
    // state.
    context->processPendingChanges();
    static const PredicatePtr notArchived = Predicate::withFormat(QStringLiteral("(archived <> TRUE)"));
    const std::int64_t number = context->qzCount(documentEntity, notArchived);
    if (number == m_count) {
        VelLogger::shared().verbose(QStringLiteral("Document Count = unchanged"));
        return;
    }
    // Stored before the signal goes out, so that a receiver which causes another check finds the
    // number unchanged and the exchange ends there.
    m_count = number;
    emit countChanged(number);
    VelLogger::shared().verbose(QStringLiteral("Document Count = %1").arg(number));
    NotificationCenter::defaultCenter().postOnMain(QStringLiteral("NOTIFICATION_didChangeDocumentCount"), nullptr,
                                                   {{Notification::objectValueKey, QVariant::fromValue(static_cast<qint64>(number))}});
}

// Makes the list at the first request and keeps it in the caller's own member, which is passed by
// reference. Without a context the member stays empty, so a later call can still make the list.
// The pointer given out belongs to the library and dangles after close().
ObservableSortedList* QBBillvaneLibraryBase::entityList(std::unique_ptr<ObservableSortedList>& list, const QString& entityName)
{
    velAssertMain();
    if (list)
        return list.get();
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!context)
        return nullptr;
    list = ObservableSortedList::arrayControllerWithMOC(
        context, entityName, Predicate::withFormat(QStringLiteral("(archived <> TRUE)")),
        {SortDescriptor(QStringLiteral("title"), true, SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare)});
    return list.get();
}

ObservableSortedList* QBBillvaneLibraryBase::sendersArrayController()
{
    return entityList(m_sendersArrayController, SenderEntity::entityName());
}

ObservableSortedList* QBBillvaneLibraryBase::categoriesArrayController()
{
    return entityList(m_categoriesArrayController, CategoryEntity::entityName());
}

ObservableSortedList* QBBillvaneLibraryBase::tagsArrayController()
{
    return entityList(m_tagsArrayController, TagEntity::entityName());
}

// --- Saving and closing ------------------------------------------------------------------------

void QBBillvaneLibraryBase::saveDocument()
{
    velAssertMain();
    // Done before the context is processed and saved, so that text still being edited in a window
    // can take part in this save.
    QBLibraryUI::shared().forceEndEditing(*this);
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!context)
        return;
    context->processPendingChanges();
    context->qzSaveAndHandleError();
}

void QBBillvaneLibraryBase::close()
{
    if (isClosed())
        return;
    // Goes first, so that a save or count request posted during the closing no longer reaches this
    // object.
    NotificationCenter::defaultCenter().removeObservers(this);
    // The windows close while helpers, lists and settings still exist, since they may use them
    // until the end.
    QBLibraryUI::shared().closeWindows(*this);

    if (m_sources) {
        m_sources->setLibrary(nullptr);
        m_sources.reset();
    }
    QBLibraryUI::shared().closeSettingsWindow(*this);

    QBUserDefaults::standard()->synchronize();
    // Written out a last time and then dropped. From here on the methods for reference numbers
    // find no settings and return without effect.
    if (m_settings) {
        m_settings->synchronize();
        m_settings.reset();
    }

    if (m_import) {
        // Detached before the queue is looked at, so that operations still running no longer reach
        // a closing library through the controller.
        m_import->setLibrary(nullptr);
        if (m_import->importQueue().operationCount() == 0) {
            // Nothing left to wait for (the usual case: the library drained its imports): no
            // thread outlives the close to post to a main queue that may be gone by then.
            m_import->stopAllWithCompletionBlock({});
        } else {
            // The completion keeps the controller until the queue has run dry, then hands it to
            // the main queue, which detaches it once more and lets it go there.
            std::shared_ptr<QBImport> import = m_import;
            m_import->stopAllWithCompletionBlock([import]() mutable {
                DispatchQueue::main().async([import = std::move(import)] { import->setLibrary(nullptr); });
            });
        }
    }
    // The remaining helpers let go of the library before they are destroyed, in the same way as
    // the import controller above.
    if (m_exchange)
        m_exchange->setLibrary(nullptr);
    if (m_report)
        m_report->setLibrary(nullptr);
    if (m_exporter)
        m_exporter->setLibrary(nullptr);
    m_import.reset();
    m_exchange.reset();
    m_report.reset();
    m_exporter.reset();

    // The lists were built on the context, and views hold plain pointers to them; the windows have
    // been closed by now.
    m_categoriesArrayController.reset();
    m_sendersArrayController.reset();
    m_tagsArrayController.reset();
    m_state.reset();

    QBLibrary::close();
}

// --- Commands ----------------------------------------------------------------------------------

void QBBillvaneLibraryBase::doShowSettings()
{
    QBLibraryUI::shared().showSettingsWindow(*this);
}

// A menu item is refused before its key is read, and *state then keeps the caller's value. An
// empty key trips the assertion but counts as valid, again without touching *state. In the
// remaining case *state gets the present value of the setting.
bool QBBillvaneLibraryBase::validateUpdateViewItem(bool isMenuItem, const QString& key, bool* state) const
{
    if (isMenuItem)
        return false;
    if (!VEL_ASSERT(!key.isEmpty()))
        return true;
    if (state)
        *state = QBUserDefaults::standard()->boolForKey(key);
    return true;
}

bool QBBillvaneLibraryBase::validateUserInterfaceItem(QAction* item)
{
    // The kit names an item's action by its "qbAction" property.
    if (!item || item->property("qbAction").toByteArray() != "doUpdateView")
        return true;
    bool isMenuItem = false;
    // One menu among the places that show the action is enough. As visibility belongs to the
    // action itself, an action that sits in both a menu and a toolbar disappears from both.
    for (QObject* user : item->associatedObjects())
        isMenuItem = isMenuItem || user->inherits("QMenu");
    bool state = false;
    const bool valid = validateUpdateViewItem(isMenuItem, item->data().toString(), &state);
    if (isMenuItem) {
        item->setVisible(false);
        return valid;
    }
    item->setCheckable(true);
    item->setChecked(state);
    return valid;
}

void QBBillvaneLibraryBase::doUpdateView(QObject* sender)
{
    // Actions carry the settings key as their data, other senders as a "representedObject"
    // property. A null sender leaves the key empty, which the overload below refuses.
    QString key;
    if (const auto* item = qobject_cast<const QAction*>(sender))
        key = item->data().toString();
    else if (sender)
        key = sender->property("representedObject").toString();
    doUpdateView(key);
}

void QBBillvaneLibraryBase::doUpdateView(const QString& key)
{
    velAssertMain();
    if (!velAssert(!key.isEmpty(), "!!(!!key)"))
        return;
    // Turns the setting over: false becomes true, and the next call makes it false again. It is
    // written before the notification is posted, so that receivers read the new value.
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    defaults->setBool(!defaults->boolForKey(key), key);
    defaults->synchronize();
    NotificationCenter::defaultCenter().postOnMain(QStringLiteral("NOTIFICATION_shouldUpdateView"));
}

namespace {

// The help page's section; the help address is the user's setting.
void openHelpSection(const QString& fragment)
{
    if (!QBWebLink::openHelp(QStringLiteral("/help"), QStringLiteral("ref=billvane-space"), fragment))
        logInfo(QStringLiteral("No help page opened (section %1): the setting %2 holds no help address"), fragment, QBWebLink::helpBaseKey);
}

}  // namespace

void QBBillvaneLibraryBase::doSearchHelp()
{
    openHelpSection(QStringLiteral("search"));
}

void QBBillvaneLibraryBase::doOpenImportHelpPage()
{
    openHelpSection(QStringLiteral("import"));
}

void QBBillvaneLibraryBase::doImport()
{
    // The choice may come back after the library has closed or been destroyed. The QPointer covers
    // the second case, the test of m_import the first, and an empty answer means that nothing was
    // chosen.
    QPointer<QBBillvaneLibraryBase> self(this);
    QBLibraryUI::shared().chooseFilesToImport(*this, [self](const std::optional<QStringList>& chosen) {
        if (!self || !chosen || !self->m_import)
            return;
        self->m_import->importFiles(*chosen);
    });
}

// Used by both doExport() and doReport(), so that an export and a report cover the same documents.
// A change here changes both.
PredicatePtr QBBillvaneLibraryBase::exportPredicate()
{
    return Predicate::withFormat(QStringLiteral("busy <> TRUE AND archived <> TRUE"));
}

bool QBBillvaneLibraryBase::doExport()
{
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!context || !m_exporter)
        return false;
    // When nothing matches or the fetch fails, the exporter is still called, with an empty list,
    // and its answer is passed on.
    return m_exporter->exportForPositions(documentsOf(context->qzFetch(documentEntity, exportPredicate())));
}

bool QBBillvaneLibraryBase::doReport()
{
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!context || !m_report)
        return false;
    return m_report->reportForPositions(documentsOf(context->qzFetch(documentEntity, exportPredicate())));
}

void QBBillvaneLibraryBase::doSaveCopyTo()
{
    QBLibraryUI::shared().presentError(
        qbErrorWithMessage(lc(QStringLiteral("Currently not available due to missing implementation related to sync"))));
}

void QBBillvaneLibraryBase::doTrashDeletePermanentlyAll()
{
    QPointer<QBBillvaneLibraryBase> self(this);
    QBLibraryUI::shared().runAlert(lc(QStringLiteral("trash.alertTitle")), lc(QStringLiteral("trash.alertMessage")),
                                   {lc(QStringLiteral("OK")), lc(QStringLiteral("Cancel"))}, [self](int response) {
                                       // The response is the position in the button list above: 0
                                       // is OK, 1 is Cancel. Reordering the buttons would change
                                       // which one deletes.
                                       if (self && response == 0)
                                           self->deleteTrashedPermanently();
                                   });
}

void QBBillvaneLibraryBase::deleteTrashedPermanently()
{
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!context)
        return;
    // The rows go for good; the sync engine writes their deletion. The asset files stay: entries
    // duplicated from one another share them, and only their own client writes them.
    const QList<DocumentEntity*> trashed = documentsOf(context->qzFetch(documentEntity, Predicate::withFormat(QStringLiteral("archived == TRUE"))));
    // A document that cannot be deleted is logged and skipped. The others still go, and the one
    // save after the loop commits them together.
    for (DocumentEntity* document : trashed)
        if (const Result<void> deleted = context->deleteObject(document); !deleted)
            logWarn(QStringLiteral("Deleting a document failed: ") + deleted.error().message);
    saveDocument();
}

void QBBillvaneLibraryBase::doImportFromGrandTotal()
{
    // A library without an import controller shows the same message as one whose controller cannot
    // import from there.
    if (m_import && m_import->canImportFromGrandTotal()) {
        m_import->importFromGrandTotal();
        return;
    }
    QBLibraryUI::shared().presentError(qbErrorWithMessage(lc(QStringLiteral("This feature requires GrandTotal 4.3 or newer."))));
}

void QBBillvaneLibraryBase::handleData(const QByteArray& data)
{
    // The weak pointer keeps waiting data from holding the library alive. If the library is gone
    // by the time the block runs, or has closed and so lost its import controller, the data is
    // dropped without a message.
    std::weak_ptr<QBLibrary> weak = weak_from_this();
    DispatchQueue::main().async([weak, data] {
        const auto library = std::dynamic_pointer_cast<QBBillvaneLibraryBase>(weak.lock());
        if (!library || !library->import())
            return;
        library->import()->addImportWithData(data, QStringLiteral("public.png"), true);
    });
}

void QBBillvaneLibraryBase::setSearchString(const Value& text)
{
    // Sent while m_searchString still holds the old text. The changed signal and the notification
    // follow once the new text is in place, so receivers can read it from the library as well.
    emit searchStringWillChange();
    // A value that is not a string clears the search.
    m_searchString = text.isString() ? text.stringValue() : QStringLiteral("");
    emit searchStringChanged(m_searchString);
    NotificationCenter::defaultCenter().postOnMain(QStringLiteral("NOTIFICATION_didChangeSearchString"), nullptr,
                                                   {{Notification::objectValueKey, m_searchString}});
}

void QBBillvaneLibraryBase::doAddSearchTerm(const std::optional<QString>& term)
{
    if (!term)
        return;
    if (m_searchString.isNull()) {
        setSearchString(Value(QStringLiteral("")));
        return;
    }
    // The term is added after a space, and setSearchString() sends the usual signals: "rent"
    // followed by "may" becomes "rent may".
    setSearchString(Value(QStringLiteral("%1 %2").arg(m_searchString, *term)));
}

void QBBillvaneLibraryBase::doNewEntry()
{
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!context)
        return;
    DocumentEntity* document = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(context.get());
    if (!document)
        return;
    document->setImportGroupDate(QDateTime::currentDateTime());
    // A document saved as busy would be hidden by the next qbDocumentLoad() and left out of
    // exports.
    document->setBusy(false);
    // Saved before the notification names the new document's uid, so that a receiver asked to
    // select it finds it in the store.
    context->qzSaveAndHandleError();
    NotificationCenter::defaultCenter().postOnMain(QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity"), nullptr,
                                                   {{Notification::objectValueKey, document->uid()}});
}

QString QBBillvaneLibraryBase::description() const
{
    // Taken from the meta object, so a subclass with its own Q_OBJECT shows its own name. The
    // counts below have no predicate and include archived documents, so "docs" can be higher than
    // the number sent with countChanged().
    const QString className = QString::fromLatin1(metaObject()->className());
    const std::shared_ptr<ManagedObjectContext> context = moc();
    if (!context)
        return QStringLiteral("<%1>").arg(className);
    return QStringLiteral("<%1 docs=%2 contacts=%3 categories=%4 tags=%5>")
        .arg(className)
        .arg(context->qzCount(documentEntity))
        .arg(context->qzCount(SenderEntity::entityName()))
        .arg(context->qzCount(CategoryEntity::entityName()))
        .arg(context->qzCount(TagEntity::entityName()));
}

Error QBBillvaneLibraryBase::qbErrorWithMessage(const QString& message)
{
    return Error::withMessage(message, 0);
}
