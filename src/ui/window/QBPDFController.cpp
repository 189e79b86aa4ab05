/*
 * Follows one document's PDF file from URL to clickable overlays. Setting the document starts the
 * observers and a load; the loader answers with the file and then with its content, and the
 * content triggers the laying of the overlays. A change of URL first clears all that belonged to
 * the old file, so overlays, found list and tips describe the file being shown. With a delegate
 * set, laying goes through the delegate, which also restores the hover; without one this class
 * does it alone.
 */
#include "ui/window/QBPDFController.h"

#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/EntityClass.h"
#include "model/QBAmountTransformer.h"
#include "model/QBShortDateTransformer.h"
#include "model/TaxValueEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/window/QBPDFDetailViewController.h"
#include "ui/window/QBPDFView.h"

#include <atomic>

namespace {

const QString didImportItem = QStringLiteral("NOTIFICATION_didImportItem");

// Counts from 1, so 0 remains the serial of an empty element. Each laying hands out new serials,
// so an overlay laid again for the same value is a different element to the hover logic.
quint64 nextSerial()
{
    static std::atomic<quint64> serial{0};
    return ++serial;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The placeholder is filled after the lookup, so the key passed to lc() stays the same whatever
// the value is.
QString filled(const QString& key, const QString& value)
{
    return lc(key).replace(QStringLiteral("%@"), value);
}

} // namespace

QColor QBPDFController::amountColor() { static const QColor c = QColor::fromRgbF(1.0f, 0.5f, 0.0f); return c; }
QColor QBPDFController::taxColor() { static const QColor c = QColor::fromRgbF(0.5f, 0.0f, 0.5f); return c; }
QColor QBPDFController::dateColor() { static const QColor c = QColor::fromRgbF(0.0f, 1.0f, 0.0f); return c; }
QColor QBPDFController::ibanColor() { static const QColor c = QColor::fromRgbF(1.0f, 0.0f, 1.0f); return c; }

QBPDFController::QBPDFController()
    : m_loader(new QBPDFLoader(this))
{
    connect(m_loader, &QBPDFLoader::fileLoaded, this, &QBPDFController::applyFile);
    connect(m_loader, &QBPDFLoader::contentLoaded, this, &QBPDFController::applyContent);
}

QBPDFController::~QBPDFController()
{
    // The owner is expected to clear the represented object before deleting this controller; an
    // object still set here is logged, not treated as fatal.
    if (!representedObject().isNull() && representedObject().isValid())
        logWarn(QStringLiteral("An important assertion did fail. Please send this error.\n\n\tExpr:  %1\n\tFile:  <%2:%3>\n\tFunc:  %4")
                    .arg(QStringLiteral("!!(!self.representedObject)"), QStringLiteral(__FILE__))
                    .arg(__LINE__)
                    .arg(QStringLiteral("~QBPDFController")));
    NotificationCenter::defaultCenter().removeObservers(this);
    m_fileObservation.reset();
    m_loader->cancel();
}

QWidget* QBPDFController::makeView()
{
    auto* view = new QBPDFView;
    view->setLibrary(library());
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Dark));
    view->setPalette(palette);
    view->setBackgroundRole(QPalette::Window);
    view->viewport()->setBackgroundRole(QPalette::Window);
    // The viewport paints the dark background and the document view leaves its own unfilled, so
    // the dark shows around the pages.
    view->viewport()->setAutoFillBackground(true);
    view->documentView()->setAutoFillBackground(false);
    m_view = view;
    return view;
}

// Calls view() for its effect: it has makeView() run if needed, which sets m_view. Code that must
// not create the view, such as render(), reads m_view directly.
QBPDFView* QBPDFController::pdfView()
{
    (void)view();
    return m_view;
}

DocumentEntity* QBPDFController::document() const
{
    return entityCast<DocumentEntity>(representedObject().value<ManagedObject*>());
}

void QBPDFController::setRepresentedObject(const QVariant& object)
{
    // m_observing covers an old object that no longer casts to a document but still has observers.
    // The old state is torn down before the base class takes the new object. Setting the same
    // document again therefore empties the pane and loads its file anew.
    if (document() || m_observing) {
        NotificationCenter::defaultCenter().removeObservers(this);
        m_observing = false;
        m_fileObservation.reset();
        setPdfFileUrl(QUrl());
    }
    QBViewController::setRepresentedObject(object);
    DocumentEntity* doc = document();
    if (!doc)
        return;
    // The view may have been made before a library was known, so it is handed over here when still
    // absent.
    if (QBPDFView* view = pdfView(); view && !view->library())
        view->setLibrary(library());
    QPointer<QBPDFController> self(this);
    NotificationCenter::defaultCenter().addObserver(this, didImportItem, nullptr, [self](const Notification&) {
        if (self)
            self->handleDidImportItem();
    });
    m_observing = true;
    // A document outside a context has no key to observe; the import notification and the load
    // below still work for it.
    if (ManagedObjectContext* context = doc->managedObjectContext()) {
        m_fileObservation = context->observeKey(doc, QStringLiteral("filePath"), [self] {
            if (self && self->document())
                self->setPdfFileUrl(DocumentEntityAccessors::qzAssetFileUrl(self->document()));
        });
    }
    // The first load comes after the observers are in place, so a change of file from here on is
    // noticed.
    setPdfFileUrl(DocumentEntityAccessors::qzAssetFileUrl(doc));
}

void QBPDFController::handleDidImportItem()
{
    DocumentEntity* doc = document();
    if (!doc)
        return;
    const QUrl current = DocumentEntityAccessors::qzAssetFileUrl(doc);
    if (current != m_pdfFileUrl)
        setPdfFileUrl(current);
}

void QBPDFController::setPdfFileUrl(const QUrl& url)
{
    // A repeated notification for the same file ends here and leaves the overlays and the scroll
    // position alone.
    if (url == m_pdfFileUrl)
        return;
    removeAllOverlays();
    QBPDFView* view = pdfView();
    m_pdfDoc.reset();
    m_found.reset();
    m_tips.clear();
    m_fileReady = false;
    m_contentReady = false;
    if (view)
        view->setDocument(nullptr);
    // The URL must be stored before load() is called, since applyFile() drops a file whose URL
    // differs from it.
    m_pdfFileUrl = url;
    QBBillvaneLibrary* open = library();
    const QString search = open ? open->searchString() : QString();
    m_loader->load(url, search);
}

void QBPDFController::applyFile(const QBPDFLoadedFile& file)
{
    // An answer for a file that was replaced in the meantime is dropped before it is counted or
    // shown.
    if (file.url != m_pdfFileUrl)
        return;
    ++m_loadedFiles;
    m_fileReady = true;
    // The document may be null when the file gave none. Then no content is taken either, and
    // isLoaded() is true from m_fileReady alone.
    m_pdfDoc = file.document;
    if (QBPDFView* view = pdfView()) {
        view->setDocument(m_pdfDoc);
        view->layoutDocumentView();
    }
    emit documentLoaded();
}

void QBPDFController::applyContent(const QBPDFLoadedContent& content)
{
    // Expects applyFile() to have run for this load; without a document the content is dropped and
    // m_contentReady stays false.
    if (!m_pdfDoc)
        return;
    ++m_loadedContents;
    m_contentReady = true;
    m_found = content.found;
    // The tips must be ready before relay(), because render() picks them by the entry's index.
    m_tips = tipsOf(m_found);
    if (QBPDFView* view = pdfView()) {
        view->setPageWords(content.words);
        view->setHighlights(content.highlights);
    }
    relay();
    emit contentLoaded();
}

// Makes one text for each found entry, in the same order, so that an index into m_found also fits
// m_tips. A new entry type must add its text here too, or the tips of the entries after it would
// shift.
QStringList QBPDFController::tipsOf(const std::optional<QList<QBPDFFoundEntry>>& found)
{
    // The texts depend on the values only: made once per found list.
    QStringList tips;
    if (!found)
        return tips;
    for (const QBPDFFoundEntry& entry : *found) {
        switch (entry.type) {
        case QBPDFFoundEntry::Type::amount: {
            // The script's value may come as real, decimal or integer; all three end as a decimal
            // with two digits. render() converts the same way, so the tip names the amount that a
            // click sets.
            const Decimal amount = twoDigits(entry.value.isReal()      ? Decimal::fromDouble(entry.value.realValue())
                                             : entry.value.isDecimal() ? entry.value.decimalValue()
                                                                       : Decimal(entry.value.integerValue()));
            tips.append(filled(QStringLiteral("Click to set value '%@'"),
                               QBValueTransformer::transform<QBAmountTransformer>(Value(amount)).stringValue()));
            break;
        }
        case QBPDFFoundEntry::Type::day: {
            // A real day number loses its fraction: 45000.7 becomes day 45000.
            const qint64 day = entry.value.isReal() ? qint64(entry.value.realValue()) : entry.value.integerValue();
            tips.append(filled(QStringLiteral("Click to set date '%@'"),
                               QBValueTransformer::transform<QBShortDateTransformer>(Value(dateFromDays(day))).stringValue()));
            break;
        }
        case QBPDFFoundEntry::Type::iban:
            tips.append(filled(QStringLiteral("Click to set IBAN '%@'"), entry.value.stringValue()));
            break;
        }
    }
    return tips;
}

// The delegate's _render() removes the old overlays, calls render() here and enters the button
// under the pointer again. Without a delegate there is no hover to restore, and two steps are
// enough.
void QBPDFController::relay()
{
    if (m_delegate) {
        m_delegate->_render();
    } else {
        removeAllOverlays();
        render();
    }
}

// The result is in stacking order, bottom first, because raise() moves a child to the end of its
// parent's list. The hover search relies on this.
QList<QBPDFButton*> QBPDFController::overlays() const
{
    if (!m_view || !m_view->documentView())
        return {};
    QList<QBPDFButton*> laid = m_view->documentView()->findChildren<QBPDFButton*>(Qt::FindDirectChildrenOnly);
    // Those taken away wait for the end of the turn to go.
    laid.removeIf([](const QBPDFButton* b) { return b->property("qbRemoved").toBool(); });
    return laid;
}

void QBPDFController::removeAllOverlays()
{
    const QList<QBPDFButton*> buttons = overlays();
    for (QBPDFButton* button : buttons) {
        // Detached first: a button going away under the pointer reports nothing.
        button->detach();
        button->hide();
        // The mark hides the button from overlays() at once, though deleteLater() keeps the object
        // until control is back in the event loop. A removal started from a button's own event
        // handler thus does not destroy it in mid-call.
        button->setProperty("qbRemoved", true);
        button->deleteLater();
    }
    if (m_delegate)
        m_delegate->overlaysRemoved();
}

void QBPDFController::render()
{
    DocumentEntity* doc = document();
    QBPDFView* view = m_view;
    // An absent found list means the content has not arrived or the script failed; both lay
    // nothing.
    if (!doc || !m_pdfDoc || !view || !view->documentView() || m_pdfDoc->pageCount() < 1 || !m_found)
        return;

    // The document's tax amounts: the total, then each rate's.
    QList<std::int64_t> taxes;
    // Amounts are compared as whole counts of hundredths, so 19.00 is held as 1900 and no decimal
    // comparison is needed. Amounts that give no count are left out.
    if (const std::optional<Decimal> tax = doc->tax())
        if (const std::optional<std::int64_t> count = amountIntegerValue(*tax))
            taxes.append(*count);
    for (TaxValueEntity* value : doc->taxValues())
        if (const std::optional<Decimal> amount = value ? value->amount() : std::nullopt)
            if (const std::optional<std::int64_t> count = amountIntegerValue(*amount))
                taxes.append(*count);
    const std::optional<Decimal> gross = doc->gross();
    const std::optional<std::int64_t> grossCount = gross ? amountIntegerValue(*gross) : std::nullopt;
    const bool taxMode = m_delegate && m_delegate->isTaxMode();
    const QDateTime date = doc->date();
    const QString iban = DocumentEntityAccessors::iban(doc);

    for (qsizetype index = 0; index < m_found->size(); ++index) {
        const QBPDFFoundEntry& entry = (*m_found)[index];
        // Pages out of view get no overlays; the detail pane lays them again when the view reports
        // changed pages.
        if (entry.page < 0 || entry.page >= m_pdfDoc->pageCount() || !view->isPageVisible(entry.page))
            continue;
        QBPDFElement element;
        element.serial = nextSerial();
        QColor color;
        bool applied = false;
        QString tip;
        switch (entry.type) {
        case QBPDFFoundEntry::Type::amount: {
            const Decimal amount = twoDigits(entry.value.isReal()      ? Decimal::fromDouble(entry.value.realValue())
                                             : entry.value.isDecimal() ? entry.value.decimalValue()
                                                                       : Decimal(entry.value.integerValue()));
            const std::optional<std::int64_t> count = amountIntegerValue(amount);
            // This continue skips the entry in the outer loop. The index still moves on, so the
            // tips of later entries stay aligned.
            if (!count)
                continue;
            // A gross of zero matches nothing, or a document without an amount yet would have each
            // 0.00 on the page framed.
            const bool matchesGross = grossCount && *grossCount == *count && *grossCount != 0;
            const bool matchesTax = taxes.contains(*count);
            // The gross match wins over tax mode. With gross 119.00 and tax 19.00, 119.00 is
            // framed in the amount colour and 19.00 in the tax colour; 100.00 is unframed in the
            // amount colour and takes the tax colour while tax mode is on.
            color = matchesGross ? amountColor() : (taxMode || matchesTax) ? taxColor() : amountColor();
            applied = matchesGross || matchesTax;
            element.kind = QBPDFElement::Kind::amount;
            element.number = std::make_shared<QBFoundNumber>(*count, 2);
            tip = m_tips.value(index);
            break;
        }
        case QBPDFFoundEntry::Type::day: {
            const qint64 day = entry.value.isReal() ? qint64(entry.value.realValue()) : entry.value.integerValue();
            const QDateTime found = dateFromDays(day);
            if (!found.isValid())
                continue;
            color = dateColor();
            // Both sides are day numbers, so the check is by day and not by time.
            applied = date.isValid() && days(date) == day;
            element.kind = QBPDFElement::Kind::date;
            element.date = std::make_shared<QBFoundDate>(found);
            tip = m_tips.value(index);
            break;
        }
        case QBPDFFoundEntry::Type::iban: {
            const QString text = entry.value.stringValue();
            // Skipping empty texts also keeps a document without an IBAN from matching one below.
            // The comparison is exact, so the same IBAN grouped with spaces counts as different.
            if (text.isEmpty())
                continue;
            color = ibanColor();
            applied = iban == text;
            element.kind = QBPDFElement::Kind::iban;
            element.iban = text;
            tip = m_tips.value(index);
            break;
        }
        }
        const QBPDFPageGeometry geometry = view->pageGeometry(entry.page);
        // The box goes from the script's coordinates to the page's and then to the view's; a box
        // that ends up empty gets no button.
        const QRectF frame = view->convertRectFromPage(geometry.pageRectFromFound(entry.box), entry.page);
        if (frame.isEmpty())
            continue;
        QBPDFButton* button = makeOverlayButton(frame, color, element, tip, applied);
        button->page = entry.page;
        // setParent() leaves a widget hidden, so show() has to follow it. raise() puts each new
        // button above the earlier ones, which makes the last laid the topmost.
        button->setParent(view->documentView());
        button->show();
        button->raise();
    }
}

// The caller owns the returned button, which has no parent yet, and must give it one and show it.
QBPDFButton* QBPDFController::makeOverlayButton(const QRectF& frame, const QColor& color, const QBPDFElement& element,
                                                const QString& toolTip, bool applied)
{
    auto* button = new QBPDFButton;
    button->setDelegate(m_delegate);
    button->setRepresentedObject(element);
    // Grows the frame by 2 at the sides and 1 above and below, then out to whole pixels: x 10.4, y
    // 20.6, 30 by 8 becomes x 8, y 19, 35 by 11.
    button->setGeometry(frame.adjusted(-2, -1, 2, 1).toAlignedRect());
    button->cornerRadius = 3;
    button->applied = applied;
    if (applied) {
        button->borderWidth = 1;
        button->borderColor = withAlpha(color, 0.75);
        button->backgroundColor = withAlpha(color, 0.25);
    } else {
        button->borderWidth = 0;
        // Transparent is still a valid colour: the button paints nothing but stays in place and
        // receives the pointer.
        button->backgroundColor = m_delegate && m_delegate->isPointerInsideOfPDFView() ? withAlpha(color, 0.1)
                                                                                        : QColor(Qt::transparent);
    }
    button->setToolTip(toolTip);
    return button;
}
