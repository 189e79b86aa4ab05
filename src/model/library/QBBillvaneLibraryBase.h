#pragma once

#include "model/library/QBLibrary.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/store/Predicate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DocumentEntity;
class QAction;
class ObservableSortedList;
class QBBillvaneSettings;
class QBBillvaneUtil;
class QBExport;
class QBImport;
class QBReport;
class QBSources;
class QBState;

// The library's logic: settings, view state, helpers, document count, reference numbers, entity
// lists, saving and closing, and the library's commands. Runs on the main thread.
class QBBillvaneLibraryBase : public QBLibrary {
    Q_OBJECT
public:
    // Posted (by the sync engine, once it has collected changes of the main context) to have the
    // library recount its documents.
    static inline const QString shouldCheckDocumentCountNotification =
        QStringLiteral("NOTIFICATION_shouldCheckDocumentCount");

    QBBillvaneLibraryBase();
    ~QBBillvaneLibraryBase() override;

    // --- Fields -------------------------------------------------------------------------------

    QBBillvaneSettings* settings() const override { return m_settings.get(); }
    QBState* state() const { return m_state.get(); }
    QString currentTreeObjectUid() const override;
    QBImport* import() const { return m_import.get(); }
    QBSources* sources() const { return m_sources.get(); }
    QBReport* report() const { return m_report.get(); }
    QBExport* exporter() const { return m_exporter.get(); }
    QBBillvaneUtil* exchangeHelper() const { return m_exchange.get(); }
    // The exchange-rate helper as the model asks for it; nothing while the installed helper is
    // not one.
    QBExchangeRateUpdater* exchange() const override;
    std::int64_t count() const { return m_count; }
    QString searchString() const { return m_searchString; }

    // How the exchange-rate helper is made; without a maker the library asks the exchange-rate
    // service (QBExchangeRate).
    using ExchangeFactory = std::function<std::unique_ptr<QBBillvaneUtil>()>;
    static void setExchangeFactory(ExchangeFactory factory);

    // --- Loading ------------------------------------------------------------------------------

    // Before the store exists: view state, settings (with the default currency and export sign),
    // the user default "DateFormatMDY" when it has no value yet.
    void qbDocumentWillLoad();
    // Once the main context is set: undo manager, busy documents reset, count, default templates,
    // observers, helpers.
    void qbDocumentLoad();
    // Once the window exists: configures the import controller.
    void qbDocumentDisplay();

    // --- Saving and closing -------------------------------------------------------------------

    void saveDocument() override;
    void close() override;

    // --- Reference numbers, count and lists ---------------------------------------------------

    // The reference text for the current counter ("referenceCounter") and today.
    QString nextReferenceNumber() const;
    // Advances the counter by one and writes the settings.
    void updateNextReferenceNumber();
    // The next `count` reference texts, consecutive, with the counter advanced past them and the
    // settings written once.
    QStringList nextReferenceNumbers(qsizetype count);
    // Recounts the visible documents; a new number is announced.
    void handleDocumentsCount();
    // Senders, categories and tags that are not archived, by title; made on first use.
    ObservableSortedList* sendersArrayController();
    ObservableSortedList* categoriesArrayController();
    ObservableSortedList* tagsArrayController();

    // --- Commands ---------------------------------------------------------------------------
    // The do… commands are invocable, so that the window's action route reaches them; an action
    // taking the sender gets the menu or toolbar item that sent it.

    Q_INVOKABLE void doShowSettings();
    // Menu validation of the view-option toggles: a menu item is hidden and disabled (false); any
    // other item answers true and takes the state of the user default named by the key.
    bool validateUpdateViewItem(bool isMenuItem, const QString& key, bool* state) const;
    // The route's validation: a doUpdateView item by validateUpdateViewItem (a menu item is also
    // hidden, another item shows the flag as its check state), every other item is enabled.
    Q_INVOKABLE bool validateUserInterfaceItem(QAction* item);
    // Toggles the view option named by the key and asks the views to update.
    void doUpdateView(const QString& key);
    // The same for the item that sent it: the key is its represented object (an action's data,
    // another object's "representedObject" property).
    Q_INVOKABLE void doUpdateView(QObject* sender);
    Q_INVOKABLE void doSearch() {}
    // Open the help page's search and import sections (the help address the user set, path
    // "/help"); without a help address they log a line and do nothing.
    Q_INVOKABLE void doSearchHelp();
    Q_INVOKABLE void doOpenImportHelpPage();
    // Asks for files and folders and imports them once chosen.
    Q_INVOKABLE void doImport();
    // "busy <> TRUE AND archived <> TRUE".
    static PredicatePtr exportPredicate();
    Q_INVOKABLE bool doExport();
    Q_INVOKABLE bool doReport();
    Q_INVOKABLE void doSaveCopyTo();
    // Asks, and once confirmed removes every document in the trash for good (a deletion the sync
    // engine passes on); their asset files stay, since duplicated entries share them.
    Q_INVOKABLE void doTrashDeletePermanentlyAll();
    Q_INVOKABLE void doImportFromGrandTotal();
    // Imports scanned image data as a new document and selects it.
    void handleData(const QByteArray& data);
    // A value that is no text is stored as the empty text.
    void setSearchString(const Value& text);
    void doAddSearchTerm(const std::optional<QString>& term);
    // Creates, saves and selects an empty document.
    Q_INVOKABLE void doNewEntry();
    // "<QBBillvaneLibrary docs=3 contacts=0 categories=0 tags=0>".
    QString description() const;
    static Error qbErrorWithMessage(const QString& message);

signals:
    void countChanged(qint64 count);
    void nextReferenceNumberWillChange();
    void nextReferenceNumberChanged();
    void searchStringWillChange();
    void searchStringChanged(const QString& text);

protected:
    // The helpers are attached once the library is read.
    void attachHelpers();

private:
    void deleteTrashedPermanently();
    void makeReferencePattern();
    void writeDefaultTemplates();
    ObservableSortedList* entityList(std::unique_ptr<ObservableSortedList>& list, const QString& entityName);

    std::unique_ptr<QBBillvaneSettings> m_settings;
    QString m_searchString;
    std::shared_ptr<QBImport> m_import;
    std::unique_ptr<QBSources> m_sources;
    std::unique_ptr<QBReport> m_report;
    std::unique_ptr<QBExport> m_exporter;
    std::unique_ptr<QBBillvaneUtil> m_exchange;
    std::unique_ptr<QBState> m_state;
    std::int64_t m_count = 0;
    std::unique_ptr<ObservableSortedList> m_sendersArrayController;
    std::unique_ptr<ObservableSortedList> m_categoriesArrayController;
    std::unique_ptr<ObservableSortedList> m_tagsArrayController;
};
