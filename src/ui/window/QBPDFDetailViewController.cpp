/*
 * Joins the PDF pane and the inspector for one document and lets found values on the pages fill
 * the document's fields. Overlays report hover and clicks here: a hover tints the field the value
 * would go to, a click writes the value and saves. Modifier keys and the active text field decide
 * whether an amount means gross or tax, so a change in either lays the overlays again. Laying
 * removes the old buttons, which ends the hover, and then enters the new button under the pointer.
 * Files dropped on the inspector column's target go to the import.
 */
#include "ui/window/QBPDFDetailViewController.h"

#include "import/QBImportController.h"
#include "import/QBPasteboardHelper.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/EntityClass.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/inspector/QBDateTextField.h"
#include "ui/inspector/QBInfoViewController.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBModifierKeys.h"
#include "ui/kit/QBTextField.h"
#include "ui/kit/QBView.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBPDFController.h"
#include "ui/window/QBPDFDropTargetView.h"
#include "ui/window/QBPDFView.h"

#include <QApplication>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString didActivateTextField = QStringLiteral("NOTIFICATION_didActivateTextField");
const QString didDeactivateTextField = QStringLiteral("NOTIFICATION_didDeactivateTextField");
const QString shouldUpdatePDFView = QStringLiteral("NOTIFICATION_shouldUpdatePDFView");

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("PDFDetail"));
    return log;
}

// Holds a replacement source for the modifier keys. While it is empty, modifiers() asks the
// platform.
QBPDFDetailViewController::ModifierLookup& modifierLookup()
{
    static QBPDFDetailViewController::ModifierLookup lookup;
    return lookup;
}

Qt::KeyboardModifiers modifiers()
{
    if (modifierLookup())
        return modifierLookup()();
    Qt::KeyboardModifiers held;
    if (qbOptionKeyIsDown())
        held |= Qt::AltModifier;
    if (qbShiftKeyIsDown())
        held |= Qt::ShiftModifier;
    // The command key is reported as Qt's control modifier, which isAddMode() tests.
    if (qbCommandKeyIsDown())
        held |= Qt::ControlModifier;
    return held;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Read from the palette at each call, so a change of the application's colours is picked up.
QColor textBackgroundColor() { return QApplication::palette().color(QPalette::Base); }

void setBackground(QWidget* field, const QColor& color)
{
    // An invalid colour leaves the field as it is, which covers a default colour not yet read
    // because the view has not appeared.
    if (!field || !color.isValid())
        return;
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, color);
    field->setPalette(palette);
}

} // namespace

void QBPDFDetailViewController::setModifierKeysLookup(ModifierLookup lookup)
{
    modifierLookup() = std::move(lookup);
}

QBPDFDetailViewController::QBPDFDetailViewController() = default;

QBPDFDetailViewController::~QBPDFDetailViewController()
{
    // Clearing the object first makes both child controllers let go of the document; the PDF
    // controller's destructor logs a warning if it still holds one. The observers are removed once
    // more because the call returns early when nothing was shown.
    setRepresentedObject(QVariant());
    removeObservers();
    delete m_pdfController.data();
    delete m_infoController.data();
}

// Makes the two child controllers here; makeView() uses both without a check, so this must have
// run before the view is asked for.
void QBPDFDetailViewController::configure()
{
    QBViewController::configure();
    m_pdfController = QBViewController::create<QBPDFController>();
    m_infoController = QBViewController::create<QBInfoViewController>();
}

QWidget* QBPDFDetailViewController::makeView()
{
    auto* root = new QBView;
    root->setObjectName(QStringLiteral("pdfDetailPane"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, root);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter);

    m_pdfView = new QBView;
    m_pdfView->setObjectName(QStringLiteral("pdfArea"));
    m_pdfView->setMinimumWidth(240);
    m_pdfView->setViewController(m_pdfController);
    m_splitter->addWidget(m_pdfView);

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("inspectorColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(m_infoController->view(), 1);
    m_dropImage = new QBPDFDropTargetView(column);
    m_dropImage->setDelegate(this);
    m_dropImage->setFixedHeight(56);
    columnLayout->addWidget(m_dropImage);
    column->setMinimumWidth(300);
    column->setMaximumWidth(420);
    m_splitter->addWidget(column);
    // Extra width goes to the PDF side; the inspector column moves between its limits of 300 and
    // 420 when the user drags the handle.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setSizes({560, 330});

    QBPDFView* pages = m_pdfController->pdfView();
    // Overlays exist for visible pages only, so they must be laid again when the set of pages
    // changes.
    connect(pages, &QBPDFView::pagesChanged, this, [this] { render(); });
    return root;
}

void QBPDFDetailViewController::viewDidAppear()
{
    QBViewController::viewDidAppear();
    // Taken when the view appears, as the colour that didMouseExit() puts back after a tint.
    m_defaultTextFieldBackgroundColor = m_grossTextField ? m_grossTextField->palette().color(QPalette::Base)
                                                         : textBackgroundColor();
}

QBPDFView* QBPDFDetailViewController::pdfPageView() const
{
    return m_pdfController ? m_pdfController->pdfView() : nullptr;
}

DocumentEntity* QBPDFDetailViewController::document() const
{
    return entityCast<DocumentEntity>(representedObject().value<ManagedObject*>());
}

void QBPDFDetailViewController::setRepresentedObject(const QVariant& object)
{
    DocumentEntity* next = entityCast<DocumentEntity>(object.value<ManagedObject*>());
    DocumentEntity* shown = document();
    // The same document again, or nothing after nothing, changes nothing. A stored object that
    // does not cast to a document goes on, so that it gets cleared.
    if (next == shown && (next || representedObject().isNull() || !representedObject().isValid()))
        return;
    if (shown || m_observing) {
        removeObservers();
        if (m_pdfController) {
            // The delegate goes first: emptying the PDF pane removes its overlays, and this must
            // not call back into this controller while it is being switched.
            m_pdfController->setDelegate(nullptr);
            m_pdfController->setRepresentedObject(QVariant());
        }
        if (m_infoController)
            m_infoController->setRepresentedObject(QVariant());
    }
    // An object that is not a document is stored as an empty one, and the pane then stays cleared.
    QBViewController::setRepresentedObject(next ? object : QVariant());
    if (!next || !m_pdfController)
        return;
    (void)view();
    if (m_infoController)
        m_infoController->setRepresentedObject(object);
    // The delegate must be set before the document, since the document starts the load and the
    // buttons laid from it take the delegate they find at that time.
    m_pdfController->setDelegate(this);
    QBPDFView* pages = m_pdfController->pdfView();
    pages->setViewController(this);
    m_pdfController->setRepresentedObject(object);
    pages->verticalScrollBar()->setValue(0);
    addObservers();
}

void QBPDFDetailViewController::addObservers()
{
    // Keeps a second call from registering the handlers twice, which would run each of them twice
    // per notification.
    if (m_observing)
        return;
    m_observing = true;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    QPointer<QBPDFDetailViewController> self(this);
    // The sender arrives as an untyped pointer and is cast straight back, so whoever posts this
    // must pass a QObject pointer and not one to another base class.
    center.addObserver(this, didActivateTextField, nullptr, [self](const Notification& n) {
        if (self)
            self->handleTextFieldDidBecomeFirstResponder(static_cast<QObject*>(const_cast<void*>(n.object)));
    });
    center.addObserver(this, didDeactivateTextField, nullptr, [self](const Notification& n) {
        if (self)
            self->handleTextFieldWillResignFirstResponder(static_cast<QObject*>(const_cast<void*>(n.object)));
    });
    center.addObserver(this, QBLibraryWindow::shouldUpdateConfirmButtonNotification, nullptr, [self](const Notification&) {
        if (self)
            self->handleFlagsChanged();
    });
    center.addObserver(this, shouldUpdatePDFView, nullptr, [self](const Notification&) {
        if (self)
            self->render();
    });
}

void QBPDFDetailViewController::removeObservers()
{
    NotificationCenter::defaultCenter().removeObservers(this);
    m_observing = false;
}

// --- Modes --------------------------------------------------------------------------------

bool QBPDFDetailViewController::isTaxMode() const
{
    // Either the option key or the focus in the tax field is enough; the key also works when no
    // field is active.
    return (modifiers() & Qt::AltModifier) || currentActiveKeyPath() == QLatin1String("tax");
}

bool QBPDFDetailViewController::isAddMode() const
{
    return bool(modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
}

// --- Hover --------------------------------------------------------------------------------

void QBPDFDetailViewController::colourFor(const QBPDFElement& element)
{
    // Tints the field that a click on the element would fill and posts the same choice for other
    // listeners. It can run again for the same element when the modifier keys change during a
    // hover.
    const QColor base = textBackgroundColor();
    QVariantMap info;
    switch (element.kind) {
    case QBPDFElement::Kind::amount:
        if (isTaxMode()) {
            // The gross field may still be tinted from before the option key went down, so it gets
            // its plain colour back.
            setBackground(m_grossTextField, base);
            info = {{QStringLiteral("name"), QStringLiteral("tax")},
                    {QStringLiteral("color"), withAlpha(QBPDFController::taxColor(), 0.25)},
                    {QStringLiteral("defaultColor"), base},
                    {QStringLiteral("action"), isAddMode() ? QStringLiteral("add") : QStringLiteral("set")}};
        } else {
            setBackground(m_grossTextField, withAlpha(QBPDFController::amountColor(), 0.25));
            info = {{QStringLiteral("name"), QStringLiteral("gross")},
                    {QStringLiteral("color"), withAlpha(QBPDFController::amountColor(), 0.25)},
                    {QStringLiteral("defaultColor"), base}};
        }
        break;
    case QBPDFElement::Kind::date:
        setBackground(m_dateTextField, withAlpha(QBPDFController::dateColor(), 0.25));
        info = {{QStringLiteral("name"), QStringLiteral("date")},
                {QStringLiteral("color"), withAlpha(QBPDFController::dateColor(), 0.25)},
                {QStringLiteral("defaultColor"), base}};
        break;
    // An IBAN has no field to tint here, so nothing is posted for it.
    case QBPDFElement::Kind::iban:
    case QBPDFElement::Kind::none:
        return;
    }
    NotificationCenter::defaultCenter().post(shouldUpdateValueHighlights, nullptr, info);
}

void QBPDFDetailViewController::didMouseEnter(const QBPDFElement& element)
{
    // When overlays touch, the new entry can come before the old exit. Enter A gives 1, enter B
    // gives 2, exit A gives 1 and leaves B's tint because A is no longer current; exit B gives 0
    // and clears it.
    ++m_isPointerInsideOfButton;
    m_currentElement = element;
    colourFor(element);
    if (QBPDFView* pages = pdfPageView())
        pages->updateCursor();
}

void QBPDFDetailViewController::didMouseExit(const QBPDFElement& element)
{
    --m_isPointerInsideOfButton;
    if (element == m_currentElement) {
        m_currentElement = QBPDFElement();
        setBackground(m_grossTextField, m_defaultTextFieldBackgroundColor);
        setBackground(m_dateTextField, m_defaultTextFieldBackgroundColor);
        const QColor base = textBackgroundColor();
        NotificationCenter::defaultCenter().post(shouldUpdateValueHighlights, nullptr,
                                                 {{QStringLiteral("name"), QString()},
                                                  {QStringLiteral("color"), base},
                                                  {QStringLiteral("defaultColor"), base}});
    }
    if (QBPDFView* pages = pdfPageView())
        pages->updateCursor();
}

void QBPDFDetailViewController::overlaysRemoved()
{
    // Removed buttons are detached and report no exit, so a hover still open is closed here on
    // their behalf.
    const bool hovered = m_isPointerInsideOfButton != 0 || !m_currentElement.isNull();
    m_isPointerInsideOfButton = 0;
    if (hovered) {
        // The leave that a removed button can no longer report.
        const QBPDFElement element = m_currentElement;
        // Set to 1 so that the decrement in didMouseExit() ends at 0, whatever the count was. The
        // element passed equals the current one, even when both are empty, so the tints are reset
        // in either case.
        m_isPointerInsideOfButton = 1;
        m_currentElement = element;
        didMouseExit(element.isNull() ? m_currentElement : element);
        m_isPointerInsideOfButton = 0;
        m_currentElement = QBPDFElement();
    }
    if (QBPDFView* pages = pdfPageView())
        pages->updateCursor();
}

// --- Click --------------------------------------------------------------------------------

void QBPDFDetailViewController::didClick(const QBPDFElement& element)
{
    // Writes the clicked value into the document. A case that ends in break reaches the save at
    // the bottom; one that returns leaves the document unsaved and unchanged.
    DocumentEntity* doc = document();
    if (!doc)
        return;
    switch (element.kind) {
    case QBPDFElement::Kind::amount: {
        if (!element.number)
            return;
        const Decimal found = element.number->decimalNumber();
        if (!isTaxMode()) {
            DocumentEntityAmounts::setGross(doc, found);
            break;
        }
        Decimal tax = found;
        // Adding takes the tax already there: 7.00 in the document and a click on 19.00 give
        // 26.00. Without a tax the found value stands alone.
        if (isAddMode())
            if (const std::optional<Decimal> current = doc->tax())
                tax = tax + *current;
        std::optional<Decimal> rate;
        if (const std::optional<Decimal> gross = doc->gross())
            rate = decimalNumberByRoundingToDecimalPlaces(rateFromGrossWithTax(*gross, tax), 1);
        logger().verbose(QStringLiteral("Found rate for %1: %2").arg(tax.toString(), rate ? rate->toString() : QStringLiteral("(null)")));
        // The values per rate are replaced, not extended. The current tax had to be read before
        // this, as the sum above needs it.
        DocumentEntityAmounts::removeAllTaxValues(doc);
        QList<Decimal> rates;
        if (QBBillvaneLibrary* open = library(); open && open->settings())
            rates = open->settings()->taxRatesForAnalyze();
        bool known = false;
        // Without a gross there is no rate, and a rate that is not a number is kept from the
        // comparison; both leave the tax without a rate.
        if (rate && !rate->isNaN())
            for (const Decimal& r : rates)
                known = known || r == *rate;
        // A rate is stored with the tax only if it is among the library's rates; otherwise just
        // the tax amount is set.
        if (known)
            DocumentEntityAmounts::setTaxForRate(doc, tax, *rate);
        else
            DocumentEntityAmounts::setTax(doc, tax);
        break;
    }
    case QBPDFElement::Kind::date:
        if (!element.date)
            return;
        DocumentEntityAmounts::setDayDate(doc, element.date->date());
        break;
    case QBPDFElement::Kind::iban:
        DocumentEntityAccessors::setIban(doc, element.iban);
        break;
    case QBPDFElement::Kind::none:
        return;
    }
    if (ManagedObjectContext* context = doc->managedObjectContext())
        context->qzSaveAndHandleError();
}

// --- Laying the overlays ------------------------------------------------------------------

void QBPDFDetailViewController::render()
{
    // Widgets may be touched on the main thread alone. There the laying runs at once; from another
    // thread it is queued to the application object, and the pointer check covers a controller
    // deleted before its turn.
    if (QThread::currentThread() == qApp->thread()) {
        _render();
        return;
    }
    QPointer<QBPDFDetailViewController> self(this);
    QMetaObject::invokeMethod(qApp, [self] {
        if (self)
            self->_render();
    }, Qt::QueuedConnection);
}

// The order matters: removal resets the hover, render() expects the old buttons to be gone, and
// the entry needs the new ones in place. Call it on the main thread; render() takes care of that.
void QBPDFDetailViewController::_render()
{
    if (!m_pdfController)
        return;
    m_pdfController->removeAllOverlays();
    m_pdfController->render();
    ++m_renderCount;
    enterButtonUnderPointer();
}

// A button laid under a resting pointer may get no enter event from the platform until the pointer
// moves, so the entry is made here. If the platform's event follows, the button's inside flag
// ignores it.
void QBPDFDetailViewController::enterButtonUnderPointer()
{
    QBPDFView* pages = pdfPageView();
    if (!pages || !pages->pointerPosition())
        return;
    const QPoint point = *pages->pointerPosition();
    const QList<QBPDFButton*> buttons = m_pdfController->overlays();
    // The topmost is the last laid.
    for (auto it = buttons.crbegin(); it != buttons.crend(); ++it) {
        // A button's geometry is relative to the document view, so the noted pointer position has
        // to be in the same coordinates.
        if ((*it)->geometry().contains(point)) {
            (*it)->pointerEntered();
            return;
        }
    }
}

void QBPDFDetailViewController::handleFlagsChanged()
{
    // An open hover changes its target first, for example from gross to tax when the option key
    // goes down; then the overlays are laid again in the colours of the new mode.
    if (m_isPointerInsideOfButton > 0 && !m_currentElement.isNull())
        colourFor(m_currentElement);
    render();
}

// --- Focus --------------------------------------------------------------------------------

void QBPDFDetailViewController::textFieldDidBecomeFirstResponder(QBTextField* field)
{
    // The dash stands for a field without a value binding and matches no key path that is tested.
    QString keyPath = QStringLiteral("-");
    if (field)
        if (const std::optional<QBBindingInfo> info = QBBinding::infoForBinding(field, QStringLiteral("value")))
            keyPath = info->keyPath;
    // Keeps the part after the last dot, so a binding to "selection.tax" gives "tax", which
    // switches tax mode on. The laying that follows shows the matching colours.
    m_currentActiveKeyPath = keyPath.section(QLatin1Char('.'), -1);
    render();
}

void QBPDFDetailViewController::textFieldWillResignFirstResponder(QBTextField*)
{
    // With no field active, tax mode depends on the modifier keys alone.
    m_currentActiveKeyPath = QStringLiteral("-");
}

void QBPDFDetailViewController::handleTextFieldDidBecomeFirstResponder(QObject* field)
{
    // A sender of another class becomes null here and is treated like a field without a binding.
    textFieldDidBecomeFirstResponder(qobject_cast<QBTextField*>(field));
}

void QBPDFDetailViewController::handleTextFieldWillResignFirstResponder(QObject* field)
{
    textFieldWillResignFirstResponder(qobject_cast<QBTextField*>(field));
}

// --- Drops --------------------------------------------------------------------------------

bool QBPDFDetailViewController::performDragOperation(const QMimeData* data)
{
    QBBillvaneLibrary* open = library();
    if (!data || !open)
        return false;
    const QBMimePasteboard pasteboard(data, QBPasteboard::Kind::Drag);
    const std::shared_ptr<QBPasteboardImports> imports = QBPasteboardHelper::importsOf(open);
    if (!imports)
        return false;
    // The items come through a callback, so it holds a guarded pointer and does nothing if this
    // controller is gone by then.
    QPointer<QBPDFDetailViewController> self(this);
    return QBPasteboardHelper::handlePasteboard(pasteboard, *imports, [self](const QList<QVariant>& items) {
        if (self)
            self->importDroppedItems(items);
    });
}

void QBPDFDetailViewController::importDroppedItems(const QList<QVariant>& items)
{
    if (items.isEmpty())
        return;
    // Only the first item counts. There is no bookmark data on this system: data is ignored.
    const QVariant& first = items.first();
    QUrl url;
    if (first.typeId() == QMetaType::QUrl)
        url = first.toUrl();
    else if (first.typeId() == QMetaType::QString)
        url = QUrl::fromLocalFile(first.toString());
    if (!url.isValid() || url.isEmpty())
        return;
    QBBillvaneLibrary* open = library();
    auto* import = open ? dynamic_cast<QBImportController*>(open->import()) : nullptr;
    if (!import) {
        logWarn(QStringLiteral("Invalid import from URL %1").arg(url.toString()));
        return;
    }
    // With a document shown, the file is imported with that document's object ID; with none, it
    // goes in as an ordinary file import.
    DocumentEntity* doc = document();
    if (doc)
        import->addImportFromURL(url, doc->objectID());
    else
        import->importFiles({url.toLocalFile()});
}
