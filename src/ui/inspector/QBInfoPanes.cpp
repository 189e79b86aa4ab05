/*
 * Builds the inspector's panes, which show one document's values and write edits back to it. A
 * pane is registered under its class name, builds its widgets in setupInterface and is then handed
 * documents through setRepresentedObject, which detaches the old document before it attaches the
 * next. Most fields are bound once to a key below representedObject, while segments, tags, combo
 * boxes and the net amount are filled by code and refreshed by key observers on the document's
 * context. Writes made by the code here run through QBInfoPane::edit, which makes one undo step of
 * them. Panes whose content changes height fix their own height and then ask the parent stack to
 * lay out again.
 */
#include "ui/inspector/QBInfoPanes.h"

#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBTagsTransformer.h"
#include "model/QBAmountTransformer.h"
#include "model/TagEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/TextFolding.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObservableSortedList.h"
#include "platform/store/UndoManager.h"
#include "ui/inspector/QBComboBox.h"
#include "ui/inspector/QBDateTextField.h"
#include "ui/inspector/QBInfoBank.h"
#include "ui/inspector/QBInfoDiagnostics.h"
#include "ui/inspector/QBInfoPayment.h"
#include "ui/inspector/QBSettingsBanking.h"
#include "ui/inspector/QBInfoTaxValues.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBViewGeometry.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QCompleter>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringListModel>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Its user info carries "name", "color" and "defaultColor", which handleColor reads.
const QString valueHighlights = QStringLiteral("NOTIFICATION_shouldUpdateValueHighlights");
constexpr int margin = 12;

// Passing the view to the constructor installs the layout on it, so a pane calls this once and
// adds its rows to the result.
QVBoxLayout* paneLayout(QWidget* view)
{
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(margin, 6, margin, 6);
    layout->setSpacing(3);
    return layout;
}

// The text set here is the untranslated key; translation happens later, over the finished
// interface. The font is scaled from the label's own, so 10 points become 8.5.
QLabel* titleLabel(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(key, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setBold(true);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Binds to a path that starts at the pane, not at the document: "gross" becomes
// "representedObject.gross". The binding can therefore be made once in setupInterface, before
// there is a document, and stay in place when the document changes. Without a transformer name the
// options stay empty.
void bindValue(QObject* control, QBViewController* pane, const QString& key, const QString& transformer = QString())
{
    QVariantMap options;
    if (!transformer.isEmpty())
        options.insert(QBBindingOption::valueTransformerName, transformer);
    QBBinding::bind(control, QStringLiteral("value"), pane, QStringLiteral("representedObject.") + key, options);
}

// An absent amount gives an empty string, which is different from an amount of zero; that one goes
// through the transformer like other numbers.
QString amountText(const std::optional<Decimal>& amount)
{
    if (!amount)
        return QString();
    return QBAmountTransformer().transformedValue(Value(*amount)).stringValue();
}

}  // namespace

void registerInspectorPanes()
{
    // Later calls return at once. The flag is set before the registrations, so a call made while
    // they run would return too.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The string is the key a pane is looked up by. It doesn't follow when the C++ class is
    // renamed, so both have to be changed together with whatever stores the name.
    QBClassRegistry::registerClass<QBInfoInOutDoc>(QStringLiteral("QBInfoInOutDoc"));
    QBClassRegistry::registerClass<QBInfoReference>(QStringLiteral("QBInfoReference"));
    QBClassRegistry::registerClass<QBInfoTitle>(QStringLiteral("QBInfoTitle"));
    QBClassRegistry::registerClass<QBInfoDate>(QStringLiteral("QBInfoDate"));
    QBClassRegistry::registerClass<QBInfoGross>(QStringLiteral("QBInfoGross"));
    QBClassRegistry::registerClass<QBInfoSender>(QStringLiteral("QBInfoSender"));
    QBClassRegistry::registerClass<QBInfoCategory>(QStringLiteral("QBInfoCategory"));
    QBClassRegistry::registerClass<QBInfoTags>(QStringLiteral("QBInfoTags"));
    QBClassRegistry::registerClass<QBInfoNotes>(QStringLiteral("QBInfoNotes"));
    QBClassRegistry::registerClass<QBInfoSettings>(QStringLiteral("QBInfoSettings"));
    QBClassRegistry::registerClass<QBInfoTaxValues>(QStringLiteral("QBInfoTaxValues"));
    QBClassRegistry::registerClass<QBInfoPayment>(QStringLiteral("QBInfoPayment"));
    QBClassRegistry::registerClass<QBInfoBank>(QStringLiteral("QBInfoBank"));
    // A pane of the library settings window, found there by its class name.
    QBClassRegistry::registerClass<QBSettingsBanking>(QStringLiteral("QBSettingsBanking"));
    registerDiagnosticPanes();
}

// --- QBInfoPane ------------------------------------------------------------------------------

QBInfoPane::~QBInfoPane()
{
    // A pane is expected to be given an empty object before it is deleted. That call is what runs
    // the subclass's removeObservers; from this destructor the override can't be reached any more,
    // because the subclass part is already destroyed.
    if (representedObject().value<ManagedObject*>())
        logWarn(QStringLiteral("An important assertion did fail. Please send this error.\n\n\tExpr:  "
                               "!!(!self.representedObject)\n\tFunc:  %1"), QString::fromLatin1(metaObject()->className()));
    NotificationCenter::defaultCenter().removeObservers(this);
}

DocumentEntity* QBInfoPane::document() const
{
    // Null when the pane holds nothing or holds an object that is not a document, so callers test
    // the result before using it.
    return entityCast<DocumentEntity>(representedObject().value<ManagedObject*>());
}

// Order matters here. The old document's observers go while representedObject still names it, then
// the base class stores the new object, and the new observers are added last so that they read the
// new document. m_observing pairs each removal with an earlier attachment; a pane without a
// document observes nothing. Overrides call this first and then do their own work.
void QBInfoPane::setRepresentedObject(const QVariant& object)
{
    if (m_observing) {
        m_observing = false;
        NotificationCenter::defaultCenter().removeObservers(this);
        removeObservers();
    }
    QBViewController::setRepresentedObject(object);
    if (document()) {
        m_observing = true;
        if (highlightField()) {
            // The centre keeps this callback apart from the pane's lifetime, so it holds a weak
            // pointer and does nothing once the pane is gone.
            QPointer<QBInfoPane> weak(this);
            NotificationCenter::defaultCenter().addObserver(this, valueHighlights, nullptr,
                                                            [weak](const Notification& n) {
                                                                if (weak)
                                                                    weak->handleColor(n.userInfo);
                                                            });
        }
        addObservers();
    }
}

// Observing panes with a highlight field get the same notification. The one whose valueName
// matches takes "color" and the others take "defaultColor", so moving the highlight to the date
// also clears it from the gross field without a separate message.
void QBInfoPane::handleColor(const QVariantMap& info)
{
    QWidget* field = highlightField();
    if (!field)
        return;
    const bool mine = info.value(QStringLiteral("name")).toString() == valueName();
    const QColor color = info.value(mine ? QStringLiteral("color") : QStringLiteral("defaultColor")).value<QColor>();
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, color);
    field->setPalette(palette);
}

// The field is passed both as the sender and under "field", so an observer can filter by sender or
// read it from the user info.
void QBInfoPane::textFieldDidBecomeFirstResponder(QBTextField* field)
{
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_didActivateTextField"), field,
                                             {{QStringLiteral("field"), QVariant::fromValue<QObject*>(field)}});
}

void QBInfoPane::textFieldWillResignFirstResponder(QBTextField* field)
{
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_didDeactivateTextField"), field,
                                             {{QStringLiteral("field"), QVariant::fromValue<QObject*>(field)}});
}

// Returning early for an unchanged height spares the stack a layout pass. The height is fixed as
// well as set, so a later layout can't stretch or squeeze the pane.
void QBInfoPane::setPaneHeight(int height)
{
    QWidget* pane = view();
    if (pane->height() == height)
        return;
    pane->setFixedHeight(height);
    pane->resize(pane->width(), height);
    // Called by name so that the stack's class need not be known here; the method has to be
    // invokable through Qt's meta-object. The direct connection runs it before this function
    // returns.
    if (QWidget* stack = pane->parentWidget())
        QMetaObject::invokeMethod(stack, "setNeedsLayout", Qt::DirectConnection);
}

// Runs the change as one undo step. Pending changes are processed before the group opens, so
// earlier edits don't slip into it, and again before it closes, so the new ones are inside it.
// Without a document, context or undo manager the change still runs, just without the grouping.
void QBInfoPane::edit(DocumentEntity* document, const std::function<void()>& change)
{
    ManagedObjectContext* context = document ? document->managedObjectContext() : nullptr;
    UndoManager* undo = context ? context->undoManager() : nullptr;
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->beginUndoGrouping();
    change();
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
}

QLabel* QBInfoPane::addTitle(QWidget* view, const QString& key, int)
{
    return titleLabel(key, view);
}

// --- QBInfoInOutDoc --------------------------------------------------------------------------

void QBInfoInOutDoc::setupInterface(QWidget* view)
{
    view->resize(330, 44);
    view->setFixedHeight(44);
    m_segmented = new QWidget(view);
    m_segmented->setObjectName(QStringLiteral("QBInfoInOutDocSegmented"));
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    const QStringList keys{QB_LOCALIZABLE("inout.debit"), QB_LOCALIZABLE("inout.credit"),
                           QB_LOCALIZABLE("inout.document")};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QToolButton(m_segmented);
        button->setCheckable(true);
        button->setText(keys[i]);
        button->setToolTip(keys[i]);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFocusPolicy(Qt::TabFocus);
        // The button ids are the segment values: 0 debit, 1 credit, 2 document. segmentValue,
        // segmentTitle and viewDidLayout count on the same order.
        m_group->addButton(button, i);
    }
    // idClicked comes from clicks, not from setChecked, so updateSegments can move the selection
    // without starting another edit.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { setSegmentValue(id); });
    m_segmented->setGeometry(15, 10, 300, 24);
    updateSegments();
}

QAbstractButton* QBInfoInOutDoc::segment(int index) const { return m_group ? m_group->button(index) : nullptr; }

void QBInfoInOutDoc::viewDidLayout()
{
    QBInfoPane::viewDidLayout();
    if (!m_segmented)
        return;
    const double w = view()->width();
    const int control = int(w - 30);
    // Rounded down to whole pixels, with the last segment taking the rest. At a view width of 332
    // the control is 302 wide, the first two segments get 100 each and the third gets 302 - 200 =
    // 102, so no gap is left at the right end.
    const int each = int(std::floor((w - 30) / 3));
    m_segmented->setGeometry(15, 10, control, 24);
    for (int i = 0; i < 3; ++i) {
        QAbstractButton* button = m_group->button(i);
        button->setGeometry(i * each, 0, i == 2 ? control - 2 * each : each, 24);
        button->setProperty("segmentWidth", each);
    }
    // Set again at layout with the translated text, since setupInterface put the bare keys there.
    m_group->button(0)->setToolTip(localize(QStringLiteral("inout.debit")));
    m_group->button(1)->setToolTip(localize(QStringLiteral("inout.credit")));
    m_group->button(2)->setToolTip(localize(QStringLiteral("inout.document")));
}

// The document type is asked first and wins over the credit flag, so a plain document gives 2
// whatever its credit flag says. Without a document the answer is 0, the debit segment.
int QBInfoInOutDoc::segmentValue() const
{
    const DocumentEntity* doc = document();
    if (!doc)
        return 0;
    if (DocumentEntityAccessors::qzIsDocument(doc))
        return 2;
    return DocumentEntityAccessors::qzIsCredit(doc) ? 1 : 0;
}

void QBInfoInOutDoc::setSegmentValue(int value)
{
    DocumentEntity* doc = document();
    if (!doc)
        return;
    // Clicking the segment that already applies makes no edit and so leaves no empty undo step.
    // The buttons are still brought back in line with the document.
    if (value == segmentValue()) {
        updateSegments();
        return;
    }
    edit(doc, [&] {
        if (value < 2)
            DocumentEntityAccessors::setQzIsCredit(doc, value == 1);
        else
            DocumentEntityAccessors::setQzIsDocument(doc, true);
    });
    // The selection is read back from the document instead of taken from the click, so the buttons
    // show what the accessors really stored.
    updateSegments();
}

QString QBInfoInOutDoc::segmentTitle() const
{
    static const char* keys[] = {"inout.debit", "inout.credit", "inout.document"};
    return localize(QString::fromLatin1(keys[segmentValue()]));
}

void QBInfoInOutDoc::updateSegments()
{
    // The pane can get its document before its view is built. Nothing is done then, and
    // setupInterface calls this again once the buttons exist. Checking one button unchecks the
    // others, as the group is exclusive.
    if (!m_group)
        return;
    if (QAbstractButton* button = m_group->button(segmentValue()))
        button->setChecked(true);
}

void QBInfoInOutDoc::addObservers()
{
    DocumentEntity* doc = document();
    ManagedObjectContext* context = doc->managedObjectContext();
    if (!context)
        return;
    // These keys are watched so that an undo, or a change made outside this pane, moves the
    // selection too. The returned observations are kept until removeObservers drops them.
    for (const char* key : {"documentType", "credit"})
        m_observations.push_back(context->observeKey(doc, QString::fromLatin1(key), [this] { updateSegments(); }));
    updateSegments();
}

void QBInfoInOutDoc::removeObservers() { m_observations.clear(); }

// --- QBInfoReference, QBInfoTitle ------------------------------------------------------------

void QBInfoReference::setupInterface(QWidget* view)
{
    view->resize(330, 57);
    view->setFixedHeight(57);
    auto* layout = paneLayout(view);
    layout->addWidget(titleLabel(QB_LOCALIZABLE("Reference"), view));
    m_textField = new QBTextField(view);
    m_textField->setObjectName(QStringLiteral("referenceField"));
    m_textField->setProperty("tag", 101);
    m_textField->setResponderDelegate(this);
    layout->addWidget(m_textField);
    bindValue(m_textField, this, QStringLiteral("reference"));
}

// The placeholder is worked out anew for each object set, because the next reference number
// depends on the library and can have moved on since the last document. Qt shows it just while the
// field is empty, so a stored reference hides it.
void QBInfoReference::setRepresentedObject(const QVariant& object)
{
    QBInfoPane::setRepresentedObject(object);
    // Forces the view to be built, as m_textField doesn't exist before setupInterface has run and
    // is used unchecked below.
    view();
    QBBillvaneLibrary* lib = library();
    const QString next = lib ? lib->nextReferenceNumber() : QString();
    // The number is put in after translation, so a translated text can place "%@" wherever its
    // grammar needs it. Without a library the number is empty.
    m_textField->setPlaceholderText(localize(QB_LOCALIZABLE("%@ (will be set on confirm)")).replace(QStringLiteral("%@"), next));
}

void QBInfoTitle::setupInterface(QWidget* view)
{
    view->resize(330, 57);
    view->setFixedHeight(57);
    auto* layout = paneLayout(view);
    layout->addWidget(titleLabel(QB_LOCALIZABLE("Title"), view));
    m_textField = new QBTextField(view);
    m_textField->setObjectName(QStringLiteral("titleField"));
    m_textField->setProperty("tag", 102);
    m_textField->setResponderDelegate(this);
    layout->addWidget(m_textField);
    bindValue(m_textField, this, QStringLiteral("title"));
}

// --- QBInfoDate ------------------------------------------------------------------------------

void QBInfoDate::setupInterface(QWidget* view)
{
    view->resize(330, 57);
    view->setFixedHeight(57);
    auto* layout = paneLayout(view);
    layout->addWidget(titleLabel(QB_LOCALIZABLE("Date"), view));
    m_dateTextField = new QBDateTextField(view);
    m_dateTextField->setObjectName(QStringLiteral("dateField"));
    m_dateTextField->setProperty("tag", 103);
    m_dateTextField->setResponderDelegate(this);
    layout->addWidget(m_dateTextField);
    bindValue(m_dateTextField, this, QStringLiteral("date"), QStringLiteral("QBShortDateTransformer"));

    m_popover = new QBInfoPopover(view);
    m_popover->setObjectName(QStringLiteral("datePopover"));
    m_dateTextField->setPopover(m_popover);
    // The calendar is built the first time the popover is about to open, so a pane whose popover
    // is never used doesn't carry one.
    connect(m_dateTextField, &QBDateTextField::popoverAboutToShow, this, [this] { datePicker(); });
}

// Creates the calendar on the first call and returns the same one afterwards. Before the interface
// exists there is no popover to put it in, and the result is null.
QCalendarWidget* QBInfoDate::datePicker()
{
    if (m_datePicker || !m_popover)
        return m_datePicker;
    auto* content = new QWidget(m_popover);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    m_datePicker = new QCalendarWidget(content);
    m_datePicker->setFocusPolicy(Qt::NoFocus);
    m_datePicker->setGridVisible(false);
    m_datePicker->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    column->addWidget(m_datePicker);
    auto* today = new QPushButton(QB_LOCALIZABLE("Today"), content);
    // Clicking the button leaves the keyboard focus where it is, so the text field is not left by
    // it.
    today->setFocusPolicy(Qt::NoFocus);
    column->addWidget(today, 0, Qt::AlignRight);
    // Made after the pane's interface was translated.
    localize(content);
    m_popover->setContentWidget(content);
    connect(today, &QPushButton::clicked, m_dateTextField, &QBDateTextField::doSetToday);
    // A click changes the day and keeps the time. With 5 March 14:30 bound, clicking the 9th
    // writes 9 March 14:30; without a valid date the new one starts at midnight. The value is
    // written through the text field, so picking and typing share one way into the document.
    connect(m_datePicker, &QCalendarWidget::clicked, this, [this](QDate day) {
        QDateTime current = m_dateTextField->boundDate();
        const QTime time = current.isValid() ? current.time() : QTime(0, 0);
        m_dateTextField->writeBoundDate(QDateTime(day, time));
    });
    // The picker follows the shown date.
    QBBinding::bind(m_datePicker, QStringLiteral("selectedDate"), this, QStringLiteral("representedObject.date"));
    // An undated document has no day to follow, so today is preselected. Setting the selection in
    // code doesn't emit clicked, so the handler above doesn't take this for a choice.
    if (DocumentEntity* doc = document(); doc && !doc->date().isValid())
        m_datePicker->setSelectedDate(dayStart(QDateTime::currentDateTime()).date());
    return m_datePicker;
}

// Repeats the preselection of today for an undated document that arrives after the calendar was
// built; datePicker covers the first one. When the document goes away the popover is closed, since
// a day picked there would have nothing to be written to.
void QBInfoDate::setRepresentedObject(const QVariant& object)
{
    QBInfoPane::setRepresentedObject(object);
    if (DocumentEntity* doc = document(); doc && !doc->date().isValid() && m_datePicker)
        m_datePicker->setSelectedDate(dayStart(QDateTime::currentDateTime()).date());
    if (!document() && m_popover)
        m_popover->close();
}

QWidget* QBInfoDate::highlightField() const { return m_dateTextField; }

// --- QBInfoGross -----------------------------------------------------------------------------

QBInfoGrossTextField::QBInfoGrossTextField(QWidget* parent) : QBTextField(parent)
{
    // Keeps the digits clear of the currency code, which setupInterface lays over the same strip
    // at the right end.
    setTextMargins(0, 0, currencyStrip, 0);
    // Without tracking, Qt sends move events just while a button is held, and the cursor would not
    // change as the pointer enters the strip.
    setMouseTracking(true);
}

void QBInfoGrossTextField::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(event->position().x() >= width() - currencyStrip ? Qt::ArrowCursor : Qt::IBeamCursor);
    QBTextField::mouseMoveEvent(event);
}

QBInfoGrossCurrencyButton::QBInfoGrossCurrencyButton(QWidget* parent) : QBPopUpButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

// Draws nothing on purpose: the button still takes clicks and opens its list, while the label
// beneath it shows the code.
void QBInfoGrossCurrencyButton::paintEvent(QPaintEvent*) {}

void QBInfoGross::setupInterface(QWidget* view)
{
    view->resize(330, 57);
    view->setFixedHeight(57);
    auto* layout = paneLayout(view);
    auto* titles = new QHBoxLayout;
    titles->addWidget(titleLabel(QB_LOCALIZABLE("Gross"), view), 1);
    titles->addWidget(titleLabel(QB_LOCALIZABLE("Net"), view), 1);
    layout->addLayout(titles);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_grossTextField = new QBInfoGrossTextField(view);
    m_grossTextField->setObjectName(QStringLiteral("grossField"));
    m_grossTextField->setProperty("tag", 104);
    m_grossTextField->setResponderDelegate(this);
    m_grossTextField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_grossTextField, 1);
    m_netLabel = new QLabel(view);
    m_netLabel->setObjectName(QStringLiteral("netLabel"));
    m_netLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_netLabel, 1);
    layout->addLayout(row);
    // The converted amount, shown for a foreign currency.
    auto* amountRow = new QHBoxLayout;
    m_amountLabel = new QLabel(QB_LOCALIZABLE("Amount in default currency"), view);
    amountRow->addWidget(m_amountLabel, 1);
    m_amountTextField = new QBTextField(view);
    m_amountTextField->setObjectName(QStringLiteral("amountField"));
    m_amountTextField->setProperty("tag", 105);
    m_amountTextField->setResponderDelegate(this);
    m_amountTextField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amountRow->addWidget(m_amountTextField, 1);
    layout->addLayout(amountRow);
    layout->addStretch(1);

    // The code in the strip, and the invisible pop-up over it.
    m_currencyLabel = new QLabel(m_grossTextField);
    m_currencyLabel->setObjectName(QStringLiteral("currencyLabel"));
    m_currencyLabel->setAlignment(Qt::AlignCenter);
    // The label is there to be seen; mouse events pass it by. The button is created after it under
    // the same parent, which also puts it on top.
    m_currencyLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_currencyButton = new QBInfoGrossCurrencyButton(m_grossTextField);
    m_currencyButton->setObjectName(QStringLiteral("currencyButton"));
    for (const char* code : {"EUR", "USD", "GBP", "CHF", "JPY", "CAD", "AUD", "SEK", "NOK", "DKK", "PLN", "CZK"})
        m_currencyButton->addItem(QString::fromLatin1(code));
    // activated is sent for a user's choice and not for setCurrentIndex, so updateNet can select
    // the current code without writing it back. The edit sets the currency code alone; the
    // observer on that key then updates the amount row and the net value.
    connect(m_currencyButton, &QComboBox::activated, this, [this](int index) {
        DocumentEntity* doc = document();
        if (!doc)
            return;
        const QString code = m_currencyButton->itemText(index);
        edit(doc, [&] { doc->setValueForKey(QStringLiteral("currencyCode"), PropertyValue(Value(code))); });
    });
    // Label and button get the same rectangle, measured from the field's right edge. It is used
    // once now and again on each resize of the field, because neither widget is in a layout.
    const auto placeStrip = [this] {
        const QRect strip(m_grossTextField->width() - QBInfoGrossTextField::currencyStrip, 0,
                          QBInfoGrossTextField::currencyStrip, m_grossTextField->height());
        m_currencyLabel->setGeometry(strip);
        m_currencyButton->setGeometry(strip);
    };
    placeStrip();
    QBBinding::bind(m_currencyLabel, QStringLiteral("value"), this, QStringLiteral("representedObject.currencyCode"));
    bindValue(m_grossTextField, this, QStringLiteral("gross"), QStringLiteral("QBAmountTransformer"));
    bindValue(m_amountTextField, this, QStringLiteral("amount"), QStringLiteral("QBAmountTransformer"));
    // Hidden until setDefaultCurrency finds a document in a foreign currency.
    m_amountLabel->hide();
    m_amountTextField->hide();
    // Keep the strip at the field's right end whatever its width.
    struct StripFilter : QObject {
        std::function<void()> place;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Resize)
                place();
            // False lets the field handle the resize itself as well; the filter just looks on.
            return false;
        }
    };
    auto* filter = new StripFilter;
    // Owned by the field it watches, so the two go together and the filter can't outlive the strip
    // it places.
    filter->setParent(m_grossTextField);
    filter->place = placeStrip;
    m_grossTextField->installEventFilter(filter);
}

// Gives 1 for the default currency and 0 otherwise. A missing document also gives 0, which is why
// setDefaultCurrency tests for that case separately.
int QBInfoGross::defaultCurrency() const
{
    const DocumentEntity* doc = document();
    return doc && DocumentEntityAmounts::isDefaultCurrency(doc) ? 1 : 0;
}

// Shows the converted amount for a foreign currency and grows the pane from 57 to 83 pixels, 26
// more for that row. An empty pane counts as default currency, so it stays at the small height.
void QBInfoGross::setDefaultCurrency()
{
    const bool isDefault = !document() || defaultCurrency() == 1;
    m_amountLabel->setVisible(!isDefault);
    m_amountTextField->setVisible(!isDefault);
    setPaneHeight(isDefault ? 57 : 83);
}

void QBInfoGross::updateNet()
{
    const DocumentEntity* doc = document();
    m_netLabel->setText(doc ? amountText(DocumentEntityAmounts::net(doc)) : QString());
    if (doc) {
        // A code that isn't in the list gives -1, which leaves the pop-up without a selection. The
        // label still shows the code, as it is bound to the document directly.
        const int index = m_currencyButton->findText(doc->currencyCode());
        m_currencyButton->setCurrentIndex(index);
    }
}

// The net amount is derived, so it has no binding and is refreshed when gross, tax or currency
// changes. A currency change can also show or hide the amount row. The two calls at the end bring
// the pane up to date for the document just set.
void QBInfoGross::addObservers()
{
    DocumentEntity* doc = document();
    ManagedObjectContext* context = doc->managedObjectContext();
    if (context) {
        m_observations.push_back(context->observeKey(doc, QStringLiteral("currencyCode"), [this] {
            setDefaultCurrency();
            updateNet();
        }));
        for (const char* key : {"gross", "tax"})
            m_observations.push_back(context->observeKey(doc, QString::fromLatin1(key), [this] { updateNet(); }));
    }
    setDefaultCurrency();
    updateNet();
}

void QBInfoGross::removeObservers() { m_observations.clear(); }

// Derives the exchange rate from the two amounts: a gross of 200 with an amount of 184 gives 184 /
// 200 = 0.92. It reads the document and not the fields, so the typed amount must have reached the
// document by then.
void QBInfoGross::doSetAmount()
{
    DocumentEntity* doc = document();
    if (!doc)
        return;
    const std::optional<Decimal> gross = doc->gross();
    const std::optional<Decimal> amount = doc->amount();
    const Decimal zero;
    // Both amounts must be present, real numbers and above zero. This rules out a division by zero
    // and a negative rate; in the other cases the stored rate and its date stay as they are.
    if (!gross || !amount || gross->isNaN() || amount->isNaN() || !(*gross > zero) || !(*amount > zero))
        return;
    edit(doc, [&] {
        // The rate date is emptied in the same undo step, so undoing brings the old date and the
        // old rate back together.
        doc->setExchangeRateDate(QDateTime());
        doc->setExchangeRate(*amount / *gross);
    });
}

void QBInfoGross::textFieldDidResignFirstResponder(QBTextField* field)
{
    // The gross field has the same delegate, so the sender is checked; leaving the gross field
    // doesn't touch the rate.
    if (field == m_amountTextField)
        doSetAmount();
}

QWidget* QBInfoGross::highlightField() const { return m_grossTextField; }

// --- QBInfoSender, QBInfoCategory ------------------------------------------------------------

QBInfoEntityPane::QBInfoEntityPane(QString keyPath, QString title) : m_keyPath(std::move(keyPath)), m_title(std::move(title)) {}

// The key path does more than name the property: the shared methods compare it with "sender" to
// choose the list, the tag and the setter, and treat another value as the category.
QBInfoSender::QBInfoSender() : QBInfoEntityPane(QStringLiteral("sender"), QB_LOCALIZABLE("Contact")) {}

QBInfoCategory::QBInfoCategory() : QBInfoEntityPane(QStringLiteral("category"), QB_LOCALIZABLE("Category")) {}

void QBInfoEntityPane::setupInterface(QWidget* view)
{
    view->resize(330, 57);
    view->setFixedHeight(57);
    auto* layout = paneLayout(view);
    layout->addWidget(titleLabel(m_title, view));
    m_comboBox = new QBComboBox(view);
    m_comboBox->setObjectName(m_keyPath + QStringLiteral("ComboBox"));
    m_comboBox->setProperty("tag", m_keyPath == QLatin1String("sender") ? 107 : 108);
    // The combo box has no value binding here. It reads through the object and key path given in
    // addObservers and reports a choice through this action.
    m_comboBox->setAction([this](QBComboBox* box) { doSetValue(box); });
    layout->addWidget(m_comboBox);
}

// The list depends on the library and is set before the object, so the entries are there when the
// box is told which document and key to show.
void QBInfoEntityPane::addObservers()
{
    QBBillvaneLibrary* lib = library();
    if (lib)
        m_comboBox->setArrayController(m_keyPath == QLatin1String("sender") ? lib->sendersArrayController()
                                                                             : lib->categoriesArrayController());
    m_comboBox->setRepresentedObject(document(), m_keyPath);
}

// Takes the list and the document away from the box, so it no longer refers to an object the pane
// has let go. The check covers a box that doesn't exist.
void QBInfoEntityPane::removeObservers()
{
    if (!m_comboBox)
        return;
    m_comboBox->setArrayController(nullptr);
    m_comboBox->setRepresentedObject(nullptr, QString());
}

// Works from the text in the box, not from a selected row, so a typed name and a picked one take
// the same path. Text of blanks alone counts as empty and clears the relation.
void QBInfoEntityPane::doSetValue(QBComboBox* box)
{
    DocumentEntity* doc = document();
    if (!doc)
        return;
    const QString title = box->lineEdit()->text().trimmed();
    const bool sender = m_keyPath == QLatin1String("sender");
    edit(doc, [&] {
        if (!title.isEmpty()) {
            if (sender)
                DocumentEntityRelations::setSenderWithTitle(doc, title);
            else
                DocumentEntityRelations::setCategoryWithTitle(doc, title);
        } else if (sender) {
            DocumentEntityRelations::setSmartSender(doc, nullptr, false, false);
        } else {
            DocumentEntityRelations::setSmartCategory(doc, nullptr, false);
        }
    });
}

// --- QBInfoTags ------------------------------------------------------------------------------

QBInfoTagsTokenField::QBInfoTagsTokenField(QWidget* parent) : QBTextField(parent) {}

// Splits at commas, trims and drops empty parts: "Travel, , Food," gives "Travel" and "Food".
// Order and repeated titles are kept as typed.
QStringList QBInfoTagsTokenField::titles() const
{
    QStringList out;
    for (const QString& part : text().split(QLatin1Char(','))) {
        const QString title = part.trimmed();
        if (!title.isEmpty())
            out.append(title);
    }
    return out;
}

void QBInfoTagsTokenField::paintEvent(QPaintEvent* event)
{
    // Editing shows the plain text; at rest each tag is drawn as a rounded token.
    if (hasFocus() || text().isEmpty()) {
        QBTextField::paintEvent(event);
        return;
    }
    // The base class draws the frame and also the plain text. The fill below covers that text but
    // starts two pixels inside, so the frame stays visible.
    QBTextField::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    painter.fillRect(inner, palette().color(QPalette::Base));
    const QFontMetrics metrics(font());
    int x = inner.left() + 2;
    int y = inner.top() + 1;
    const int h = metrics.height() + 2;
    for (const QString& title : titles()) {
        const int w = metrics.horizontalAdvance(title) + 12;
        // The second condition keeps a tag at the start of a row where it is, even if it is wider
        // than the field. Otherwise such a tag would be pushed down and leave an empty row above
        // it.
        if (x + w > inner.right() && x > inner.left() + 2) {
            x = inner.left() + 2;
            y += h + 2;
        }
        QPainterPath path;
        path.addRoundedRect(QRectF(x, y, w, h), h / 2.0, h / 2.0);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.18f);
        painter.fillPath(path, fill);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(x, y, w, h), Qt::AlignCenter, title);
        x += w + 4;
    }
}

void QBInfoTagsTokenField::resizeEvent(QResizeEvent* event)
{
    QBTextField::resizeEvent(event);
    updateHeightAccordingToContent();
}

// Repeats the row breaking of paintEvent without drawing. The 16 added to a title is the token's
// padding of 12 plus the gap of 4, and a line is a token's height plus the row gap of 2. Changes
// to the sizes there have to be made here too.
void QBInfoTagsTokenField::updateHeightAccordingToContent()
{
    // The height the tokens need at the field's width: one line per row of tokens.
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height() + 4;
    int rows = 1;
    int x = 0;
    const int available = std::max(1, width() - 8);
    for (const QString& title : titles()) {
        const int w = metrics.horizontalAdvance(title) + 16;
        if (x + w > available && x > 0) {
            ++rows;
            x = 0;
        }
        x += w;
    }
    const float h = float(rows * lineHeight);
    // At least 41 pixels for the field and 36 for the rest. With a font height of 16 a line is 20:
    // one row gives max(22, 41) + 36 = 77, the height setupInterface starts with, and three rows
    // give 62 + 36 = 98.
    const int paneHeight = int(std::ceil(std::max(h + 2.0f, 41.0f) + 36.0f));
    QWidget* pane = parentWidget();
    // Also ends the recursion: setting the heights below can send a resize event, which calls this
    // function again and finds the pane already at its height.
    if (!pane || pane->height() == paneHeight)
        return;
    setFixedHeight(int(std::max(h + 2.0f, 24.0f)));
    pane->setFixedHeight(paneHeight);
    if (QWidget* stack = pane->parentWidget())
        QMetaObject::invokeMethod(stack, "setNeedsLayout", Qt::DirectConnection);
}

void QBInfoTags::setupInterface(QWidget* view)
{
    view->resize(330, 77);
    view->setFixedHeight(77);
    auto* layout = paneLayout(view);
    layout->addWidget(titleLabel(QB_LOCALIZABLE("Tags"), view));
    m_tokenField = new QBInfoTagsTokenField(view);
    m_tokenField->setObjectName(QStringLiteral("tagsField"));
    m_tokenField->setProperty("tag", 109);
    m_tokenField->setResponderDelegate(this);
    layout->addWidget(m_tokenField);
    layout->addStretch(1);
    m_completions = new QStringListModel(this);
    m_completer = new QCompleter(m_completions, this);
    // completionsForSubstring has already picked the matches with folded text. Filtering by the
    // completer would compare them again by its own rules and against the wrong prefix.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // Attached as a plain widget and not through the line edit's setCompleter, which would
    // complete the whole text. Here just the part after the last comma is completed.
    m_completer->setWidget(m_tokenField);
    // Sent for typing and not for setText, so filling the field from the document opens no list.
    // For "Travel, fo" the part looked up is "fo"; without a comma the index is -1 and the whole
    // text is used. Right after a comma nothing is typed yet, and the list is hidden.
    connect(m_tokenField, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int comma = text.lastIndexOf(QLatin1Char(','));
        const QString typed = text.mid(comma + 1).trimmed();
        if (typed.isEmpty()) {
            m_completer->popup()->hide();
            return;
        }
        m_completions->setStringList(completionsForSubstring(typed));
        m_completer->complete();
        m_tokenField->updateHeightAccordingToContent();
    });
    // Replaces the unfinished part and keeps the tags before it: "Travel, fo" with "Food" chosen
    // becomes "Travel, Food, ", ready for the next tag.
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& title) {
        QString text = m_tokenField->text();
        const int comma = text.lastIndexOf(QLatin1Char(','));
        text = (comma >= 0 ? text.left(comma + 1) + QLatin1Char(' ') : QString()) + title + QStringLiteral(", ");
        m_tokenField->setText(text);
        // setText has just cleared the modified flag. Without setting it again, commitTags would
        // take the chosen tag for unedited text and not store it.
        m_tokenField->setModified(true);
    });
}

QStringList QBInfoTags::completionsForSubstring(const QString& text)
{
    m_matches.clear();
    QBBillvaneLibrary* lib = library();
    if (!lib)
        return {};
    // Typed text and titles are folded with the same flags, so the comparison ignores the same
    // differences on both sides. Matches must start with the typed text and keep the order of the
    // library's list.
    const QString prefix = TextFolding::fold(text, true, true);
    QStringList titles;
    for (ManagedObject* object : lib->tagsArrayController()->arrangedObjects()) {
        auto* tag = entityCast<TagEntity>(object);
        // Archived tags are not offered. A tag with no archived value counts as active.
        if (!tag || tag->archived().value_or(false))
            continue;
        const QString title = tag->title();
        if (TextFolding::fold(title, true, true).startsWith(prefix)) {
            m_matches.append(title);
            titles.append(title);
        }
    }
    return titles;
}

// Writes the document's tags as the comma-separated text that titles() can split again. The flag
// is cleared because this text comes from the document, so leaving the field doesn't store it
// back.
void QBInfoTags::showTags()
{
    const DocumentEntity* doc = document();
    m_tokenField->setText(doc ? QBTagsTransformer::titles(doc->tags()).join(QStringLiteral(", ")) : QString());
    m_tokenField->setModified(false);
    m_tokenField->updateHeightAccordingToContent();
}

// Stores the field's tags when it is left, but just if the user has changed the text. Names are
// turned into tags inside the edit, so whatever that changes in the context belongs to the same
// undo step.
void QBInfoTags::commitTags()
{
    DocumentEntity* doc = document();
    if (!doc || !m_tokenField->isModified())
        return;
    const QStringList titles = m_tokenField->titles();
    ManagedObjectContext* context = doc->managedObjectContext();
    const QStringList before = QBTagsTransformer::titles(doc->tags());
    edit(doc, [&] {
        const QList<TagEntity*> tags = QBTagsTransformer::tagNamesToSet(titles, context);
        // Compared by title, in order, so an edit that ends with the same tags doesn't set the
        // relation again.
        if (QBTagsTransformer::titles(tags) != before)
            doc->setTags(tags);
    });
    // Replaces the typed text with the stored form and clears the modified flag, also when nothing
    // was set; stray commas and blanks disappear here.
    showTags();
}

void QBInfoTags::textFieldDidResignFirstResponder(QBTextField* field)
{
    if (field == m_tokenField)
        commitTags();
}

void QBInfoTags::addObservers()
{
    DocumentEntity* doc = document();
    if (ManagedObjectContext* context = doc->managedObjectContext())
        m_observations.push_back(context->observeKey(doc, QStringLiteral("tags"), [this] {
            // Unstored typing has priority over changes from elsewhere. During commitTags the flag
            // is still set, so this observer holds back and the closing showTags there does the
            // refresh.
            if (!m_tokenField->isModified())
                showTags();
        }));
    showTags();
}

// Empties the field and clears its flag, so losing the focus later can't write this document's
// tags to the next one.
void QBInfoTags::removeObservers()
{
    m_observations.clear();
    if (m_tokenField) {
        m_tokenField->clear();
        m_tokenField->setModified(false);
    }
}

// --- QBInfoNotes -----------------------------------------------------------------------------

QBInfoNotesTextView::QBInfoNotesTextView(QWidget* parent) : QBTextView(parent)
{
    setAcceptRichText(false);
    setTag(200);
    setProperty("tag", 200);
    connect(this, &QTextEdit::textChanged, this, &QBInfoNotesTextView::updateHeightAccordingToContent);
}

// document() is the editor's QTextDocument here, not the inspected document. Its modified flag
// tells typed text from loaded text, and clearing it after the commit keeps the next call from
// writing the same notes again.
void QBInfoNotesTextView::commitEditing()
{
    if (!document()->isModified())
        return;
    QBBinding::commit(this, QStringLiteral("value"));
    document()->setModified(false);
}

void QBInfoNotesTextView::focusOutEvent(QFocusEvent* event)
{
    // Commits before the base class handles the event, so the notes are stored by the time its own
    // focus handling runs.
    commitEditing();
    QBTextView::focusOutEvent(event);
}

void QBInfoNotesTextView::resizeEvent(QResizeEvent* event)
{
    QBTextView::resizeEvent(event);
    updateHeightAccordingToContent();
}

void QBInfoNotesTextView::updateHeightAccordingToContent()
{
    // The wrap width must be set before measuring, or the height would be that of the lines at the
    // old width.
    document()->setTextWidth(viewport()->width());
    const float used = float(document()->documentLayout()->documentSize().height()) - 2.0f * float(document()->documentMargin());
    // The document margins are taken off first, then 8 pixels are added around the text, with a
    // minimum of 41, and 44 for the rest of the pane. A text of 17 gives 41 + 44 = 85, the
    // starting height; one of 60 gives 68 + 44 = 112.
    const int paneHeight = int(std::ceil(std::max(used + 8.0f, 41.0f) + 36.0f + 8.0f));
    QWidget* pane = parentWidget();
    // Stops here once the height fits, which also ends the round of resize events the change below
    // can cause.
    if (!pane || pane->height() == paneHeight)
        return;
    pane->setFixedHeight(paneHeight);
    if (QWidget* stack = pane->parentWidget())
        QMetaObject::invokeMethod(stack, "setNeedsLayout", Qt::DirectConnection);
}

void QBInfoNotes::setupInterface(QWidget* view)
{
    view->resize(330, 85);
    view->setFixedHeight(85);
    auto* layout = paneLayout(view);
    layout->setContentsMargins(margin, 6, margin, 8);
    layout->addWidget(titleLabel(QB_LOCALIZABLE("Notes"), view));
    m_textView = new QBInfoNotesTextView(view);
    m_textView->setObjectName(QStringLiteral("notesTextView"));
    m_textView->setFrameShape(QFrame::StyledPanel);
    // The pane grows with its text instead of scrolling.
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->document()->setDocumentMargin(4);
    layout->addWidget(m_textView, 1);
    bindValue(m_textView, this, QStringLiteral("notes"));
    m_textView->document()->setModified(false);
    // A new document's notes are not an edit. The flag is cleared on each change of object so that
    // leaving the view doesn't commit text nobody has typed.
    connect(this, &QBViewController::representedObjectChanged, this, [this] {
        if (m_textView)
            m_textView->document()->setModified(false);
    });
}

// --- QBInfoSettings --------------------------------------------------------------------------

void QBInfoSettings::setupInterface(QWidget* view)
{
    view->resize(330, 44);
    view->setFixedHeight(44);
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(margin, 8, margin, 8);
    layout->addStretch(1);
    m_button = new QPushButton(QB_LOCALIZABLE("Visible Fields..."), view);
    m_button->setObjectName(QStringLiteral("settingsButton"));
    m_button->setFlat(true);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &QBInfoSettings::doOpenSettings);
}

// The pane name is stored before the settings are shown, so it is already in the defaults when the
// window opens. Without a library the name is still stored, but no window is shown.
void QBInfoSettings::doOpenSettings()
{
    if (const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard())
        defaults->setObject(Value(QStringLiteral("QBSettingsFields")), QStringLiteral("LastSetting"));
    if (QBBillvaneLibrary* lib = library())
        lib->doShowSettings();
}
