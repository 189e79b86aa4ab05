/*
 * Runs the report sheet, from option changes through rendering to the saved or printed PDF. An
 * option setter changes m_options and calls update(), which stores the options and queues one
 * render(). That builds a section from the rows loaded so far, wraps it in a new print document
 * and gives it to the preview, while later batches of rows reach the same section through
 * rowsArrived(). Saving and printing meet in doPDFToURL(), which works on the current print
 * document and, with attachments, joins the documents' PDFs behind it on the document's own queue.
 * Window, options and rows belong to the main thread; queued steps carry copies and a QPointer.
 */
#include "ui/export/QBReportController.h"

#include "export/ExportColumns.h"
#include "export/ExportFileNames.h"
#include "export/ExportPdf.h"
#include "export/ExportStamped.h"
#include "export/DocumentTokenObject.h"
#include "export/QBToken.h"
#include "export/TokenTemplateDefaults.h"
#include "export/print/ZPPrintDocumentView.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "platform/foundation/QBTrash.h"
#include "ui/export/QBPrintPreviewView.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The three slots hold hooks shared by all controllers. As function-local statics they are made at
// first use, so a setter may run during static initialisation. An empty function means the
// built-in behaviour: QFileDialog, no Columns button, QBTrash.
QBReportController::SavePanel& savePanelSlot()
{
    static QBReportController::SavePanel panel;
    return panel;
}
QBReportController::ColumnEditor& columnEditorSlot()
{
    static QBReportController::ColumnEditor editor;
    return editor;
}
QBReportController::Trash& trashSlot()
{
    static QBReportController::Trash trash;
    return trash;
}

// A new empty file in the temporary folder, ending in ".pdf"; empty when none could be made.
QString temporaryPdf()
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("Billvane-XXXXXX.pdf")));
    // The object goes at the end of this function; with auto-removal on, the file whose name is
    // returned would go with it. The file stays on disk at size 0, which reserves the name and
    // lets doPDFToURL() tell later whether anything was written. Whoever gets the name has to
    // remove the file.
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    return file.fileName();
}

// Serves as the fallback title of the print document and as the job title; it is the untranslated
// key, so each use passes it through localize().
const QString reportJobTitle = QStringLiteral("Billvane Report");

// Temporary files of one save or print: removed when the last step holding them goes, whether
// it ran, failed or was cancelled before it could run; a file handed on is kept.
struct TemporaryFiles {
    // Paths are added both on the main thread and on the document's queue, hence the lock. The
    // destructor needs none: it runs when the last shared pointer goes, so no other step can still
    // reach the list.
    QMutex mutex;
    QStringList paths;
    ~TemporaryFiles()
    {
        for (const QString& path : paths)
            QFile::remove(path);
    }
    void add(const QString& path)
    {
        QMutexLocker locker(&mutex);
        paths.append(path);
    }
    // Takes the path off the list without touching the file; from then on the caller answers for
    // its removal.
    void keep(const QString& path)
    {
        QMutexLocker locker(&mutex);
        paths.removeAll(path);
    }
};

}  // namespace

void QBReportController::setSavePanel(SavePanel panel)
{
    savePanelSlot() = std::move(panel);
}
void QBReportController::setColumnEditor(ColumnEditor editor)
{
    columnEditorSlot() = std::move(editor);
}
void QBReportController::setTrash(Trash trash)
{
    trashSlot() = std::move(trash);
}

QBReportController::QBReportController(QObject* parent) : QBWindowController(parent), m_baseFont(QBReportLayout::baseFont())
{
    setWindowNibName(QStringLiteral("QBReportController"));
    connect(&m_rows, &QBReportRowLoader::rowsArrived, this,
            [this](const QList<Value::Dictionary>& rows, bool last) { rowsArrived(rows, last); });
}

QBReportController::~QBReportController()
{
    // Both may still have work under way that reports back to this controller, so they are stopped
    // before the members are destroyed.
    m_rows.cancel();
    if (m_printDocument)
        m_printDocument->cancel();
}

// Reads the options once and marks the rows stale, but renders nothing; the next setDocuments(),
// update() or render() does. The library is held weakly, so each later use locks it and copes with
// null. The report stays a plain pointer that is not owned and must outlive the prints started
// here.
void QBReportController::setLibrary(const std::shared_ptr<QBLibraryAccess>& library, QBReport* report)
{
    m_library = library;
    m_report = report;
    m_options = QBReportOptions::fromSettings(library ? library->settings() : nullptr);
    m_rowsValid = false;
    syncControls();
}

// The tax rates and the currency come from the library's settings. Without a library, or with an
// empty currency entry, the static defaults stand in, so a column list exists in either case.
Value::Array QBReportController::defaultColumns() const
{
    const std::shared_ptr<QBLibraryAccess> library = m_library.lock();
    QBBillvaneSettings* settings = library ? library->settings() : nullptr;
    const QList<Decimal> rates = settings ? settings->taxRatesForAnalyze() : QBBillvaneSettings::defaultTaxRates();
    QString currency = settings ? settings->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue()
                                : QString();
    if (currency.isEmpty())
        currency = QBBillvaneSettings::defaultCurrencyCode();
    return ExportColumns::defaultColumns(rates, currency);
}

// Worked out at each call and not cached, because the defaults it merges with follow the settings'
// current tax rates and currency.
Value::Array QBReportController::columns() const
{
    return ExportColumns::merged(Value(m_options.columns), defaultColumns());
}

// Like the setters below, this does not compare with the old value: each call stores and schedules
// a rendering. The sheet's controls are not touched either; they follow at the next
// syncControls().
void QBReportController::setColumns(const Value::Array& columns)
{
    m_options.columns = columns;
    update();
}

void QBReportController::setTitleString(const QString& title)
{
    m_options.titleString = title;
    update();
}
void QBReportController::setShowSum(bool on)
{
    m_options.showSum = on;
    update();
}
void QBReportController::setShowSign(bool on)
{
    m_options.showSign = on;
    update();
}
void QBReportController::setShowLandscape(bool on)
{
    m_options.showLandscape = on;
    update();
}

// The parent is read when the window is first made, so present() sets m_parentWindow before it
// calls window().
QWidget* QBReportController::makeWindow()
{
    auto* sheet = new QBSheet(m_parentWindow);
    sheet->setObjectName(QStringLiteral("QBReportController"));
    return sheet;
}

void QBReportController::setupInterface(QWidget* window)
{
    window->setWindowTitle(QStringLiteral("Report"));
    window->resize(760, 720);
    auto* layout = new QVBoxLayout(window);
    auto* form = new QFormLayout;
    auto* title = new QLineEdit(window);
    title->setObjectName(QStringLiteral("titleString"));
    title->setAccessibleName(QStringLiteral("Title"));
    title->setPlaceholderText(QStringLiteral("No title"));
    form->addRow(new QLabel(QStringLiteral("Title:"), window), title);
    layout->addLayout(form);

    auto* options = new QHBoxLayout;
    const auto checkBox = [window, options](const QString& name, const QString& label) {
        auto* box = new QCheckBox(label, window);
        box->setObjectName(name);
        box->setAccessibleName(label);
        options->addWidget(box);
        return box;
    };
    m_sum = checkBox(QStringLiteral("showSum"), QStringLiteral("Show sum"));
    m_sign = checkBox(QStringLiteral("showSign"), QStringLiteral("Signed amounts"));
    m_landscape = checkBox(QStringLiteral("showLandscape"), QStringLiteral("Landscape"));
    m_attach = checkBox(QStringLiteral("attach"), QStringLiteral("Attach documents"));
    m_attachFormatted = checkBox(QStringLiteral("attachFormatted"), QStringLiteral("Stamped"));
    options->addStretch(1);
    auto* columnsButton = new QPushButton(QStringLiteral("Columns…"), window);
    columnsButton->setObjectName(QStringLiteral("columns"));
    columnsButton->setAccessibleName(QStringLiteral("Columns…"));
    options->addWidget(columnsButton);
    layout->addLayout(options);
    m_columnsButton = columnsButton;

    auto* preview = new QBPrintPreviewView(window);
    preview->setObjectName(QStringLiteral("preview"));
    preview->setMinimumSize(480, 400);
    layout->addWidget(preview, 1);
    m_preview = preview;

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), window);
    cancel->setObjectName(QStringLiteral("doCancel"));
    auto* print = new QPushButton(QStringLiteral("Print…"), window);
    print->setObjectName(QStringLiteral("doPrintReport"));
    auto* save = new QPushButton(QStringLiteral("Save…"), window);
    save->setObjectName(QStringLiteral("doSaveDocument"));
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(print);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    m_title = title;

    // The comparison keeps a text that already matches the options from storing and rendering
    // again. The check boxes below do the same for their flags.
    connect(title, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != m_options.titleString)
            setTitleString(text);
    });
    connect(m_sum, &QCheckBox::toggled, this, [this](bool on) { if (on != m_options.showSum) setShowSum(on); });
    connect(m_sign, &QCheckBox::toggled, this, [this](bool on) { if (on != m_options.showSign) setShowSign(on); });
    connect(m_landscape, &QCheckBox::toggled, this,
            [this](bool on) { if (on != m_options.showLandscape) setShowLandscape(on); });
    // The two attach boxes change the option without asking for a rendering; doPDFToURL() reads
    // both when the report is saved or printed. Stamping applies only to attached documents, so
    // its box is enabled along with this one.
    connect(m_attach, &QCheckBox::toggled, this, [this](bool on) {
        setAttach(on);
        if (m_attachFormatted)
            m_attachFormatted->setEnabled(on);
    });
    connect(m_attachFormatted, &QCheckBox::toggled, this, [this](bool on) { setAttachFormatted(on); });
    connect(columnsButton, &QPushButton::clicked, this, [this] {
        if (columnEditorSlot())
            columnEditorSlot()(*this, this->window());
    });
    connect(cancel, &QPushButton::clicked, this, &QBReportController::doCancel);
    connect(print, &QPushButton::clicked, this, &QBReportController::doPrintReport);
    connect(save, &QPushButton::clicked, this, &QBReportController::doSaveDocument);
    // Closing the dialog by Escape counts as a cancel. QDialog emits rejected() for result 0 only,
    // so the codes 1 (print) and 2 (save) given to done() are not overwritten here.
    if (auto* sheet = qobject_cast<QDialog*>(window))
        connect(sheet, &QDialog::rejected, this, [this] { m_lastReturnCode = 0; });
    syncControls();
}

void QBReportController::syncControls()
{
    // The title field exists only once setupInterface() has run; until then the options wait in
    // m_options, and setupInterface() ends with a call to this method.
    if (!m_title)
        return;
    // Filling the controls must not look like user input: without the blockers the toggles would
    // run their handlers while the later controls still show old values.
    const QSignalBlocker b1(m_title), b2(m_sum), b3(m_sign), b4(m_landscape), b5(m_attach), b6(m_attachFormatted);
    m_title->setText(m_options.titleString);
    m_sum->setChecked(m_options.showSum);
    m_sign->setChecked(m_options.showSign);
    m_landscape->setChecked(m_options.showLandscape);
    m_attach->setChecked(m_options.attach);
    m_attachFormatted->setChecked(m_options.attachFormatted);
    // Set by hand because the blocked toggled signal of the attach box cannot do it.
    m_attachFormatted->setEnabled(m_options.attach);
    // The hook is looked up at each sync, so an editor installed while the sheet is open shows its
    // button only after the next one.
    m_columnsButton->setVisible(bool(columnEditorSlot()));
}

void QBReportController::present(const QList<DocumentEntity*>& documents, QWidget* parentWindow)
{
    m_parentWindow = parentWindow;
    QWidget* sheet = window();
    // A reused sheet may belong to another window. The flags are passed along because setParent()
    // without them would turn the dialog into an embedded child widget.
    if (sheet->parentWidget() != parentWindow)
        sheet->setParent(parentWindow, sheet->windowFlags());
    syncControls();
    setDocuments(documents);
    // Forgets the code of the previous showing, so that -1 holds until this one ends.
    m_lastReturnCode = -1;
    if (auto* dialog = qobject_cast<QDialog*>(sheet)) {
        dialog->setWindowModality(parentWindow ? Qt::WindowModal : Qt::ApplicationModal);
        dialog->open();
    } else {
        sheet->show();
    }
}

void QBReportController::setDocuments(const QList<DocumentEntity*>& documents)
{
    // The entities are not owned and are read again after this call, by the row loader and when
    // documents are attached. They have to stay valid until replaced by another list.
    m_documents = documents;
    m_rowsValid = false;
    // The window's represented object is just the number of documents, not the documents.
    setRepresentedObject(QVariant(static_cast<int>(documents.size())));
    scheduleRender();
}

void QBReportController::update()
{
    if (const std::shared_ptr<QBLibraryAccess> library = m_library.lock(); library && library->settings()) {
        // A copy is stored, with the merged column list in place of the raw one; m_options.columns
        // itself stays as it was set. Settings are synchronised only when store() answers true.
        // Without a library the change still renders, but is kept nowhere.
        QBReportOptions stored = m_options;
        stored.columns = columns();
        if (stored.store(*library->settings()))
            library->settings()->synchronize();
    }
    scheduleRender();
}

void QBReportController::scheduleRender()
{
    if (m_renderScheduled)
        return;
    m_renderScheduled = true;
    // The flag is tested again because a direct render() in the meantime clears it. Example: a
    // setter queues a timer, render() is called directly, and the timer then finds the flag false
    // and does nothing. Three setters in one turn queue a single timer.
    QTimer::singleShot(0, this, [this] {
        if (m_renderScheduled)
            render();
    });
}

// Starts the loader and notes what the rows were made with. render() compares m_rowsSign and
// m_rowsWithNames with the present options to decide whether these rows still serve.
void QBReportController::reloadRows()
{
    const std::shared_ptr<QBLibraryAccess> library = m_library.lock();
    QBBillvaneSettings* settings = library ? library->settings() : nullptr;
    const QList<Decimal> rates = settings ? settings->taxRatesForAnalyze() : QBBillvaneSettings::defaultTaxRates();
    QList<const DocumentEntity*> constDocuments;
    for (DocumentEntity* document : m_documents)
        constDocuments.append(document);
    // Unique as in an export without folders.
    // The promised file names feed only the "filename" column: made when it is shown.
    const bool namesShown = filenameShown();
    const QStringList names = namesShown ? uniquePromisedFileNamesForDocuments(constDocuments, true) : QStringList();
    m_rowsWithNames = namesShown;
    m_rowsSign = m_options.showSign;
    m_rowsValid = true;
    m_rows.start(m_documents, m_options.showSign, rates, names);
}

// Goes by the visible columns of the merged list, so a hidden "filename" column does not cost the
// making of names.
bool QBReportController::filenameShown() const
{
    for (const Value& column : ExportColumns::visibleColumns(columns()))
        if (column.value(QStringLiteral("id")).stringValue() == QLatin1String("filename"))
            return true;
    return false;
}

void QBReportController::rowsArrived(const QList<Value::Dictionary>& rows, bool last)
{
    // A section that render() filled from a finished loader is already complete and has its sum
    // row; a batch arriving after that would double rows. Before the first rendering there is no
    // section, and render() picks the rows up from the loader.
    if (!m_section || m_section->valuesComplete())
        return;
    QList<Value::Dictionary> more = rows;
    // The sum goes in with the last batch only, when the loader's sums cover all documents, and so
    // becomes the last row.
    if (last && m_options.showSum)
        more.append(QBReportRows::sumRow(m_rows.sums()));
    m_section->appendValues(more, last);
}

void QBReportController::render()
{
    m_renderScheduled = false;
    // Rows are reused where possible: a new title, paper direction or sum setting only paginates
    // again. They are reloaded after a change of documents or library, for another sign, or when
    // the file name column is shown and the rows lack names. Hiding that column again keeps the
    // rows, as the surplus names do no harm.
    if (!m_rowsValid || m_rowsSign != m_options.showSign || (!m_rowsWithNames && filenameShown()))
        reloadRows();
    QBReportOptions options = m_options;
    options.columns = columns();
    std::shared_ptr<QBPrintDocumentSectionDefault> section =
        QBReportLayout::makeSection(options, m_baseFont, ZPPrintPaper::defaultPaper());
    QList<Value::Dictionary> values = m_rows.rows();
    // Example with 100 documents of which 40 have arrived: the section gets 40 rows and is marked
    // pending, and rowsArrived() appends the other 60 and the sum. Had all 100 arrived, the
    // section would get 101 rows at once and be complete.
    if (m_rows.isFinished()) {
        if (m_options.showSum)
            values.append(QBReportRows::sumRow(m_rows.sums()));
        section->setValues(values);
    } else {
        section->setValues(values);
        section->setValuesPending();
    }
    // The previous document stops rendering; one still saving or printing finishes first.
    if (m_printDocument) {
        // Ownership leaves the unique_ptr here, since the old document may have to outlive its
        // replacement. The delegate is cleared first so that it no longer calls this controller.
        // With operations running it deletes itself when their count reaches 0; deleteLater() is
        // needed because that happens inside its own signal.
        ZPPrintDocument* previous = m_printDocument.release();
        previous->setDelegate(nullptr);
        if (previous->operationCount() > 0) {
            connect(previous, &ZPPrintDocument::operationCountChanged, previous, [previous](int count) {
                if (count == 0)
                    previous->deleteLater();
            });
        } else {
            previous->cancel();
            previous->deleteLater();
        }
    }
    m_section = section;
    m_printDocument = std::make_unique<ZPPrintDocument>(this);
    m_printDocument->setTitle(m_options.titleString.isEmpty() ? localize(reportJobTitle) : m_options.titleString);
    m_printDocument->setSections({section});
    // Without a built window there is no preview to take the document, so its own view is asked
    // for directly; render() thus works with no sheet loaded.
    if (m_preview)
        m_preview->setDocument(m_printDocument.get());
    else
        m_printDocument->documentView();
    emit rendered();
}

bool QBReportController::printDocumentPresentProgressWindow(ZPPrintDocument&, ZPPrintBusyWindow& window)
{
    window.show();
    return true;
}

void QBReportController::showFailure(const QString& message, const QString& detail)
{
    QBAlert alert;
    alert.messageText = message;
    alert.informativeText = detail;
    alert.style = QBAlert::Style::Warning;
    // Printing without attachments ends the sheet before the print system answers, so a late
    // failure often finds it hidden. The alert then goes to the parent window, which may be null
    // by now.
    QWidget* parent = isWindowLoaded() && window()->isVisible() ? window() : m_parentWindow.data();
    alert.beginSheetModalForWindow(parent, [](int) {});
}

void QBReportController::endSheetWithReturnCode(int code)
{
    m_lastReturnCode = code;
    // window() would build the sheet just to close it, so an unloaded one only gets its code
    // recorded.
    if (!isWindowLoaded())
        return;
    if (auto* dialog = qobject_cast<QDialog*>(window()))
        dialog->done(code);
    window()->hide();
}

void QBReportController::doCancel()
{
    endSheetWithReturnCode(0);
}

void QBReportController::doPrintReport()
{
    doPDFToURL(std::nullopt, true);
}

void QBReportController::doSaveDocument()
{
    if (isWindowLoaded())
        forceEndEditing(window());
    // The answer can come long after this call, when the controller may be gone; the QPointer
    // turns that into a null test. Other callbacks here do the same.
    QPointer<QBReportController> self(this);
    saveDocumentAs([self](bool written) {
        // The sheet stays open when no file was chosen or the write failed.
        if (self && written)
            self->endSheetWithReturnCode(2);
    });
}

// Runs in steps: ask for a path, clear an existing file out of the way, then doPDFToURL(). `done`
// gets false for a cancelled panel, an empty path or a failed move to the Trash; otherwise
// doPDFToURL() passes on the result.
void QBReportController::saveDocumentAs(std::function<void(bool)> done)
{
    const QString proposed = localize(QStringLiteral("Billvane.pdf"));
    QPointer<QBReportController> self(this);
    const auto answer = [self, done](std::optional<QString> path) {
        if (!self || !path || path->isEmpty()) {
            if (done)
                done(false);
            return;
        }
        // exists() follows symbolic links and answers false for one whose target is gone, so links
        // are tested separately. If the move fails nothing is written, and the existing file stays
        // where it is.
        if (QFileInfo::exists(*path) || QFileInfo(*path).isSymLink()) {
            const Result<QString> moved = trashSlot() ? trashSlot()(*path) : QBTrash::moveToTrash(*path);
            if (!moved) {
                self->showFailure(localize(QStringLiteral("The existing file could not be moved to the Trash.")),
                                  moved.error().message);
                if (done)
                    done(false);
                return;
            }
        }
        self->doPDFToURL(*path, false, done);
    };
    QWidget* sheet = window();
    if (savePanelSlot()) {
        savePanelSlot()(sheet, proposed, answer);
        return;
    }
    auto* dialog = new QFileDialog(sheet, QString(),
                                   QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(proposed),
                                   QStringLiteral("PDF (*.pdf)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    // The Trash takes an existing file: the dialog need not ask to replace it.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the context of its own connection, so the handler goes with it. The answer is
    // a copy and does not depend on the controller being alive.
    connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList files = dialog->selectedFiles();
        answer(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first()) : std::nullopt);
    });
    dialog->open();
}

// A save must come with a path, which is dereferenced without a test; a print passes none and gets
// a temporary file. Without attachments the document writes or prints by itself. With them there
// are three steps: write the report to a temporary file, join it with the documents on the queue,
// then finish on the main thread.
void QBReportController::doPDFToURL(const std::optional<QString>& path, bool print, std::function<void(bool)> done)
{
    if (isWindowLoaded())
        forceEndEditing(window());
    if (!m_printDocument)
        render();
    ZPPrintDocument* document = m_printDocument.get();
    QPointer<QBReportController> self(this);
    QBReport* report = m_report;
    const auto printFile = [self, report](const QString& file, bool fit, std::function<void(bool)> finished) {
        QBPrintOptions options;
        options.fitToPage = fit;
        options.autoRotate = true;
        options.removeAfter = true;
        // Chosen when the file is ready rather than when printing was asked for, because the sheet
        // may have closed in between.
        QWidget* parent = nullptr;
        if (self)
            parent = self->isWindowLoaded() && self->window()->isVisible() ? self->window() : self->m_parentWindow.data();
        // `finished` gets true only for a printed job. A cancelled one gives false without an
        // alert, since the user caused it.
        const auto completion = [self, finished](QBPrintOutcome outcome, const QString& message) {
            if (outcome == QBPrintOutcome::Failed && self)
                self->showFailure(localize(QStringLiteral("The report could not be printed.")), message);
            if (finished)
                finished(outcome == QBPrintOutcome::Printed);
        };
        if (report)
            report->printPdf(file, parent, localize(reportJobTitle), options, completion);
        else
            QBReport().printPdf(file, parent, localize(reportJobTitle), options, completion);
    };
    const auto written = [self, done](Result<void> outcome) {
        // A cancelled write is not shown as a failure, but `done` still hears false.
        if (!outcome && outcome.error().code != ZPPrintDocument::cancelledCode && self)
            self->showFailure(localize(QStringLiteral("The report could not be saved.")), outcome.error().message);
        if (done)
            done(bool(outcome));
    };

    if (!m_options.attach) {
        if (print) {
            // The sheet ends at once, without waiting for the file or the print dialog; the result
            // reaches the user only through `done` or an alert.
            document->printDocument([printFile, done](const QString& file) { printFile(file, false, done); });
            endSheetWithReturnCode(1);
        } else {
            document->writeToURL(*path, written);
        }
        return;
    }

    // The documents' PDFs follow the report in one file.
    auto temporaries = std::make_shared<TemporaryFiles>();
    const QString target = path ? *path : temporaryPdf();
    const QString reportFile = temporaryPdf();
    // Only a target made here is listed for removal; a path chosen by the user must never be, or
    // the saved report would be deleted at the end.
    if (!path && !target.isEmpty())
        temporaries->add(target);
    if (!reportFile.isEmpty())
        temporaries->add(reportFile);
    if (target.isEmpty() || reportFile.isEmpty()) {
        showFailure(localize(QStringLiteral("The report could not be saved.")),
                    localize(QStringLiteral("No temporary file could be made.")));
        if (done)
            done(false);
        return;
    }
    const bool formatted = m_options.attachFormatted;
    QStringList sources{reportFile};
    QList<ExportStampedDocument> stamped;
    const std::shared_ptr<QBLibraryAccess> library = m_library.lock();
    // Everything needed from the entities and settings is read here, on the main thread, and
    // copied into plain values, because the joining runs on the document's queue. The report stays
    // first. Example: three documents of which one has no file give, unstamped, the report and two
    // PDFs.
    for (DocumentEntity* entity : m_documents) {
        const QString file = DocumentEntityAccessors::qzAssetFileUrl(entity).toLocalFile();
        if (!formatted) {
            if (!file.isEmpty())
                sources.append(file);
            continue;
        }
        ExportStampedDocument stamp{entity->uid(), file, {}};
        static const QStringList cornerKeys{QStringLiteral("topLeftPattern"), QStringLiteral("topRightPattern"),
                                            QStringLiteral("bottomLeftPattern"), QStringLiteral("bottomRightPattern")};
        const DocumentTokenObject object(*entity);
        // The index ties a key to its corner: 0 top left, 1 top right, 2 bottom left, 3 bottom
        // right. A pattern from the settings wins, then the built-in default; if both are empty
        // the corner stays unset.
        for (int c = 0; c < 4; ++c) {
            QByteArray pattern = library && library->settings()
                                     ? library->settings()->objectForKeyedSubscript(cornerKeys[c]).dataValue()
                                     : QByteArray();
            if (pattern.isEmpty())
                pattern = TokenTemplateDefaults::archivedPatternForKey(cornerKeys[c]).value_or(QByteArray());
            if (!pattern.isEmpty())
                stamp.corners[c] = QBToken::stringForObject(object, pattern);
        }
        stamped.append(stamp);
    }
    // Success is not reported here, as the joined file does not exist yet. A failure is, and the
    // operation below then finds the report file still at size 0 and stops, so that `done` is not
    // called twice.
    document->writeToURL(reportFile, [written, temporaries](Result<void> outcome) {
        if (!outcome)
            written(outcome);
    });
    document->addOperation([self, sources, stamped, formatted, target, reportFile, print, printFile, temporaries,
                            done] {
        // Runs after the report's own write, on the document's queue.
        if (QFileInfo(reportFile).size() == 0)
            return;  // the write failed and was shown
        Result<void> joined = Result<void>();
        QStringList all = sources;
        if (formatted) {
            // The stamped documents are written into one PDF, which follows the report as a single
            // source. Its path is added to the list at once, so it is removed even if stamping
            // fails.
            const QString stampedFile = temporaryPdf();
            if (!stampedFile.isEmpty()) {
                temporaries->add(stampedFile);
                if (ExportStamped::write(stampedFile, stamped, false))
                    all.append(stampedFile);
            }
        }
        if (const Result<ExportPdf::Joined> result = ExportPdf::writeJoinedPDF(target, all, false); !result)
            joined = result.error();
        // Windows and alerts may be used on the main thread only. The call is queued on qApp and
        // not on the controller, so that it also runs, and `done` is answered, when the controller
        // is gone.
        QMetaObject::invokeMethod(qApp, [self, joined, target, print, formatted, printFile, temporaries, done] {
            if (self && self->m_printDocument && self->m_printDocument->busyWindow())
                self->m_printDocument->busyWindow()->hide();
            if (!joined) {
                if (self)
                    self->showFailure(localize(print ? QStringLiteral("The report could not be printed.")
                                                     : QStringLiteral("The report could not be saved.")),
                                      joined.error().message);
                if (done)
                    done(false);
                return;
            }
            if (print) {
                // The print service removes it once the print system has it, or after a cancel.
                temporaries->keep(target);
                // Fit-to-page is asked for only when the documents are attached unstamped; stamped
                // ones and a report printed alone go without it.
                printFile(target, !formatted, done);
            } else if (done) {
                done(true);
            }
        }, Qt::QueuedConnection);
    });
}
