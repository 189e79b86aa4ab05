/*
 * Three small panes show what the analysis made of a document and let the user run it again. Their
 * buttons for a new analysis end in reanalyzeDocument, which clears the document's values, saves,
 * and hands the document to the library's import controller; if that refuses, the reset is undone.
 * The panes keep no document of their own here but ask document() and library() at the moment of
 * use. The guess and debug panes refill their labels whenever the represented object changes,
 * while the sync pane reads the document when its window is opened.
 */
#include "ui/inspector/QBInfoDiagnostics.h"

#include "import/QBImportController.h"
#include "import/analyze/QBClassifier.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityRelations.h"
#include "model/SenderEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "platform/foundation/VelLogger.h"
#include "ui/inspector/InspectorLog.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBLocalize.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

// Everything that can be checked is checked before the first change, so an early false leaves the
// document as it was. True means that the import controller accepted the document, not that the
// analysis is finished.
bool reanalyzeDocument(DocumentEntity* document, QBBillvaneLibrary* library, const QString& status)
{
    if (!document || !library)
        return false;
    // Only a QBImportController can queue a document. For another kind of import, or none, the
    // cast gives null and the function stops before the reset.
    auto* import = dynamic_cast<QBImportController*>(library->import());
    if (!import || !import->library()) {
        logWarn(QStringLiteral("Re-analysis not possible: the library's import is not ready."));
        return false;
    }
    // An asset still on its way from another machine cannot be read: resetting now would erase
    // the document's values everywhere.
    const QUrl pdf = DocumentEntityAccessors::qzAssetFileUrl(document);
    if (!pdf.isLocalFile() || !QFileInfo::exists(pdf.toLocalFile())) {
        logWarn(QStringLiteral("Re-analysis not possible: the document's file is not on this machine."));
        return false;
    }
    ManagedObjectContext* context = document->managedObjectContext();
    UndoManager* undo = context ? context->undoManager() : nullptr;
    // Earlier changes are processed before the group opens, so that they do not become part of
    // this undo step.
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->beginUndoGrouping();
    DocumentEntityAccessors::resetForRescan(document);
    document->setBusy(true);
    document->setStatusMessage(status);
    // Processed while the group is still open, so the reset, the busy flag and the status text
    // form one step that the failure path below can take back together.
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
    // Saved before the analysis is queued, so the operation's new values come after the reset.
    if (context)
        context->qzSaveAndHandleError();
    if (import->analyzePosition(document->objectID()))
        return true;
    // The reset is already saved at this point, so undoing it in memory is not enough and the
    // restored values are saved again. The undo takes back the newest step, which has to be the
    // group closed above: nothing may register another undo step in between.
    if (undo && undo->canUndo()) {
        undo->undo();
        if (context) {
            context->processPendingChanges();
            context->qzSaveAndHandleError();
        }
    }
    return false;
}

// The names are the keys under which the registry knows the panes, so this has to run before a
// pane is looked up by name.
void registerDiagnosticPanes()
{
    QBClassRegistry::registerClass<QBInfoSync>(QStringLiteral("QBInfoSync"));
    QBClassRegistry::registerClass<QBInfoGuess>(QStringLiteral("QBInfoGuess"));
    QBClassRegistry::registerClass<QBInfoDebug>(QStringLiteral("QBInfoDebug"));
}

// --- QBInfoSync ------------------------------------------------------------------------------

QBInfoSync::~QBInfoSync() { delete m_window; }

void QBInfoSync::setupInterface(QWidget* view)
{
    // The width is only a starting size and can follow the inspector, while the height is fixed.
    // The same holds for the other two panes.
    view->resize(330, 44);
    view->setFixedHeight(44);
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(12, 8, 12, 8);
    m_rescanButton = new QPushButton(QB_LOCALIZABLE("Reanalyze"), view);
    m_rescanButton->setObjectName(QStringLiteral("rescanButton"));
    auto* show = new QPushButton(QB_LOCALIZABLE("Sync Details"), view);
    layout->addWidget(m_rescanButton);
    layout->addStretch(1);
    layout->addWidget(show);
    connect(m_rescanButton, &QPushButton::clicked, this, &QBInfoSync::doRescan);
    connect(show, &QPushButton::clicked, this, &QBInfoSync::doShow);
}

void QBInfoSync::doRescan()
{
    // The status text stays as it is, untranslated.
    reanalyzeDocument(document(), library(), QStringLiteral("Reanalyze"));
}

void QBInfoSync::doShow()
{
    DocumentEntity* doc = document();
    // The window is built on first use and kept, so later clicks only refill it.
    if (!m_window) {
        // It has no parent that would delete it, so the pane's destructor does.
        m_window = new QWidget(nullptr, Qt::Tool);
        m_window->setWindowTitle(localize(QB_LOCALIZABLE("Sync Details")));
        // Creating the layout with the window as parent also installs it there. The static_cast
        // below relies on this being the window's only kind of layout.
        new QFormLayout(m_window);
    }
    auto* form = static_cast<QFormLayout*>(m_window->layout());
    // removeRow also deletes the widgets of the row, so repeated clicks neither pile up rows nor
    // leak labels. Without a document the window opens empty.
    while (form->rowCount() > 0)
        form->removeRow(0);
    if (doc) {
        form->addRow(QStringLiteral("uid"), new QLabel(doc->uid()));
        form->addRow(QStringLiteral("_v"), new QLabel(QString::number(doc->index())));
        form->addRow(QStringLiteral("filePath"), new QLabel(doc->valueForKey(QStringLiteral("filePath")).value().stringValue()));
    }
    m_window->show();
    // Needed when the window is already open behind others, where show alone would change nothing.
    m_window->raise();
    m_window->activateWindow();
}

// --- QBInfoGuess -----------------------------------------------------------------------------

void QBInfoGuess::setupInterface(QWidget* view)
{
    view->resize(330, 150);
    view->setFixedHeight(150);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 6, 12, 6);
    auto* form = new QFormLayout;
    // Makes an empty value label and adds it to the form behind its caption. The view owns the
    // label from the start, although the form joins the view's layout only further down.
    const auto label = [&](const QString& key) {
        auto* l = new QLabel(view);
        form->addRow(key, l);
        return l;
    };
    m_pdf = label(QB_LOCALIZABLE("Source"));
    m_provider = label(QB_LOCALIZABLE("Contact"));
    m_providerHash = label(QB_LOCALIZABLE("Layout"));
    m_date = label(QB_LOCALIZABLE("Date"));
    m_gross = label(QB_LOCALIZABLE("Gross"));
    m_tax = new QLabel(view);
    m_currency = new QLabel(view);
    m_iban = new QLabel(view);
    m_tax->hide();
    m_currency->hide();
    m_iban->hide();
    column->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* again = new QPushButton(QB_LOCALIZABLE("Reanalyze"), view);
    auto* debug = new QPushButton(QB_LOCALIZABLE("Log"), view);
    buttons->addWidget(again);
    buttons->addWidget(debug);
    column->addLayout(buttons);
    connect(again, &QPushButton::clicked, this, &QBInfoGuess::doReAnalyze);
    connect(debug, &QPushButton::clicked, this, &QBInfoGuess::doDebug);
}

void QBInfoGuess::setRepresentedObject(const QVariant& object)
{
    QBInfoPane::setRepresentedObject(object);
    // Called for its effect: it makes sure that the interface exists, because the labels used
    // below are created in setupInterface.
    view();
    DocumentEntity* doc = document();
    if (!doc)
        return;
    for (QLabel* l : {m_date.data(), m_tax.data(), m_gross.data(), m_currency.data(), m_iban.data()})
        l->clear();
    // A document whose OCR flag is not set counts as an original.
    m_pdf->setText(localize(doc->ocr().value_or(false) ? QB_LOCALIZABLE("OCR") : QB_LOCALIZABLE("Original")));
    SenderEntity* guess = DocumentEntityRelations::guessSender(doc);
    m_provider->setText(guess ? guess->title() : QString());
    QPalette palette = m_provider->palette();
    // Green when the guessed sender is the very object the document has as its sender; red when it
    // is another one or when there is no guess.
    palette.setColor(QPalette::WindowText, guess && guess == doc->sender() ? QColor(0x1e, 0x8e, 0x3e) : QColor(0xc6, 0x28, 0x28));
    m_provider->setPalette(palette);
    m_providerHash->setText(doc->metaData());
    // The token is document text: debug level only.
    inspectorLogDebug(QStringLiteral("Token String: %1").arg(QBClassifier::tokenStringForPosition(doc)));
}

void QBInfoGuess::doReAnalyze() { reanalyzeDocument(document(), library(), localize(QB_LOCALIZABLE("Reanalyze"))); }

void QBInfoGuess::doDebug()
{
    if (DocumentEntity* doc = document())
        inspectorLogDebug(QStringLiteral("••• self.representedObject = %1").arg(doc->objectURI()));
}

// --- QBInfoDebug -----------------------------------------------------------------------------

void QBInfoDebug::setupInterface(QWidget* view)
{
    view->resize(330, 90);
    view->setFixedHeight(90);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 6, 12, 6);
    m_tokens = new QLabel(view);
    // Lets the user mark and copy the tokens with the mouse.
    m_tokens->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono(QStringLiteral("monospace"));
    // The hint makes Qt pick another fixed-width font where no family of that name exists.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(10);
    m_tokens->setFont(mono);
    column->addWidget(m_tokens);
    auto* buttons = new QHBoxLayout;
    auto* again = new QPushButton(QB_LOCALIZABLE("Reanalyze"), view);
    auto* ocr = new QPushButton(QB_LOCALIZABLE("Forced OCR"), view);
    buttons->addWidget(again);
    buttons->addWidget(ocr);
    column->addLayout(buttons);
    connect(again, &QPushButton::clicked, this, &QBInfoDebug::doRescan);
    connect(ocr, &QPushButton::clicked, this, &QBInfoDebug::doForceOCR);
}

// Computed anew on each call. Without a document the result is empty, which also clears the label
// when the selection goes away.
QString QBInfoDebug::tokens() const
{
    const DocumentEntity* doc = document();
    return doc ? QBClassifier::tokenStringForPosition(doc) : QString();
}

void QBInfoDebug::setRepresentedObject(const QVariant& object)
{
    QBInfoPane::setRepresentedObject(object);
    // As in the guess pane, the label has to exist before it is filled.
    view();
    m_tokens->setText(tokens());
}

void QBInfoDebug::doRescan()
{
    reanalyzeDocument(document(), library(), localize(QB_LOCALIZABLE("Reanalyze")));
    if (DocumentEntity* doc = document())
        inspectorLogDebug(QStringLiteral("••• self.representedObject = %1").arg(doc->objectURI()));
}

void QBInfoDebug::doForceOCR() { reanalyzeDocument(document(), library(), localize(QB_LOCALIZABLE("Forced OCR"))); }
