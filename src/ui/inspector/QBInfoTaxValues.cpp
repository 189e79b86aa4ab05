/*
 * Lists a document's tax amounts by rate, one row for a rate of the library's settings, above a
 * field for the total tax. m_rates fixes the row order, and its index ties rate, button and field
 * together; m_localTaxValues holds the amounts between document and fields. handleUpdateTaxes
 * carries them from the document to the fields; an edited field goes into the map, and
 * doRefreshTaxes writes the amounts for all listed rates back in one undo step. The plausibility
 * check then compares details, total and gross, and turns the total red with a hint as its tool
 * tip when they disagree.
 */
#include "ui/inspector/QBInfoTaxValues.h"

#include "model/DocumentEntity.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBAmountTransformer.h"
#include "model/QBBillvaneSettings.h"
#include "model/TaxValueEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/VelLog.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/inspector/InspectorLog.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLocalize.h"

#include "ui_QBInfoTaxValuesRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Rates beyond this count get no row and are also unknown to the plausibility check, which reads
// the same shortened list.
constexpr int maxRows = 100;
constexpr int rowHeight = 26;
// The rate buttons and the sum label share one column, so all amounts line up.
constexpr int rateWidth = 64;

// No amount gives an empty text, which keeps it apart from an amount of zero.
QString amountText(const std::optional<Decimal>& amount)
{
    if (!amount)
        return QString();
    return QBAmountTransformer().transformedValue(Value(*amount)).stringValue();
}

// Text that cannot be read, a null result and a NaN all come back as no amount, so callers treat
// unreadable input like an emptied field.
std::optional<Decimal> amountFromText(const QString& text)
{
    const Result<Value> value = QBAmountTransformer().reverseTransformedValue(Value(text));
    if (!value || value.value().isNull())
        return std::nullopt;
    const Decimal amount = value.value().decimalValue();
    if (amount.isNaN())
        return std::nullopt;
    return amount;
}

// Fills each "%@" in turn with the next value; surplus values are dropped.
QString filled(const QString& key, const QStringList& values)
{
    QString text = localize(key);
    // "%%" is set aside as a control character so that its signs cannot be taken for part of a
    // "%@", and comes back as one "%" at the end: "rate of %@%% (%@)" with 19 and 15.97 gives
    // "rate of 19% (15.97)".
    text.replace(QStringLiteral("%%"), QStringLiteral("\x01"));
    for (const QString& value : values) {
        const qsizetype at = text.indexOf(QStringLiteral("%@"));
        if (at < 0)
            break;
        text.replace(at, 2, value);
    }
    text.replace(QStringLiteral("\x01"), QStringLiteral("%"));
    return text;
}

// The rate as a person writes it: "19", "7.5".
QString rateText(const Decimal& rate)
{
    QString text = rate.toString();
    // Zeros are cut only behind a decimal point, so "20" stays "20", while "7.50" becomes "7.5"
    // and "19.00" first "19." and then "19".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A negative zero such as "-0.00" has shrunk to "-0" here and must read, and give a key, like
    // plain zero.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

}  // namespace

QBTaxButton::QBTaxButton(QWidget* parent) : QPushButton(parent) { setCursor(Qt::ArrowCursor); }

QBInfoValuesTextField::QBInfoValuesTextField(QWidget* parent) : QBTextField(parent)
{
    // Keeps the text clear of the strip at the right edge where the currency label lies.
    setTextMargins(0, 0, currencyStrip, 0);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void QBInfoValuesTextField::setCurrencyLabel(QLabel* label)
{
    m_currencyLabel = label;
    if (!label)
        return;
    // The label becomes a child laid over the strip, outside any layout, so its geometry is set
    // here and again on each resize. Changing the parent hides a widget in Qt, hence the show()
    // below.
    label->setParent(this);
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setGeometry(width() - currencyStrip, 0, currencyStrip, height());
    label->show();
}

void QBInfoValuesTextField::resizeEvent(QResizeEvent* event)
{
    QBTextField::resizeEvent(event);
    if (m_currencyLabel)
        m_currencyLabel->setGeometry(width() - currencyStrip, 0, currencyStrip, height());
}

// --- QBInfoTaxValues -------------------------------------------------------------------------

QBInfoTaxValues::~QBInfoTaxValues() { m_observations.clear(); }

QString QBInfoTaxValues::key(const Decimal& rate)
{
    // The plain digits without trailing zeros: equal rates give one key.
    QString text = rateText(rate);
    // Point and minus sign are replaced so that the key also serves as part of a row's object
    // name: 7.5 gives "r7_5", 19.00 gives "r19" and -1 gives "rm1".
    text.replace(QLatin1Char('.'), QLatin1Char('_'));
    text.replace(QLatin1Char('-'), QLatin1Char('m'));
    return QStringLiteral("r") + text;
}

void QBInfoTaxValues::setupInterface(QWidget* view)
{
    view->resize(330, 63);
    // This is the height with no rows; buildRows adds 26 for each row to the same 63.
    view->setFixedHeight(63);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(3);
    QLabel* title = addTitle(view, QB_LOCALIZABLE("Taxes"), 0);
    title->setContentsMargins(12, 0, 12, 0);
    column->addWidget(title);
    m_valueContainer = new QWidget(view);
    m_valueContainer->setObjectName(QStringLiteral("valueContainer"));
    // buildRows casts the container's layout to QVBoxLayout without a check, so it has to stay
    // one.
    auto* rowsLayout = new QVBoxLayout(m_valueContainer);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    column->addWidget(m_valueContainer);

    auto* totalRow = new QHBoxLayout;
    totalRow->setContentsMargins(12, 0, 12, 0);
    totalRow->setSpacing(6);
    m_sumLabel = new QLabel(QB_LOCALIZABLE("Sum"), view);
    m_sumLabel->setObjectName(QStringLiteral("sumLabel"));
    m_sumLabel->setFixedWidth(rateWidth);
    m_sumLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totalRow->addWidget(m_sumLabel);
    m_textField = new QBTextField(view);
    m_textField->setObjectName(QStringLiteral("taxTextField"));
    m_textField->setAccessibleName(QB_LOCALIZABLE("Tax"));
    m_textField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_textField->setProperty("tag", 105);
    m_textField->setResponderDelegate(this);
    m_sumLabel->setBuddy(m_textField);
    totalRow->addWidget(m_textField, 1);
    column->addLayout(totalRow);
    column->addStretch(1);
    QVariantMap options;
    options.insert(QBBindingOption::valueTransformerName, QStringLiteral("QBAmountTransformer"));
    // The total is bound straight to the document and does not pass through m_localTaxValues; the
    // observer on "tax" brings its changes back to the rows.
    QBBinding::bind(m_textField, QStringLiteral("value"), this, QStringLiteral("representedObject.tax"), options);
}

// Rebuilds the rows for each new document. The order matters: buildRows sets m_rates,
// handleUpdateTaxes reads the amounts for those rates, and the check uses both the rates and the
// document.
void QBInfoTaxValues::setRepresentedObject(const QVariant& object)
{
    // buildRows uses the sum label and the container unchecked, so the view is asked for first.
    view();
    if (document())
        removeRows();
    QBInfoPane::setRepresentedObject(object);
    if (!document()) {
        // With no document the check passes, which takes away a red colour and hint left by the
        // previous one.
        updatePlausibility();
        return;
    }
    // The map is keyed by rate alone, so amounts of the previous document would otherwise pass for
    // those of the new one.
    m_localTaxValues.clear();
    buildRows();
    handleUpdateTaxes();
    updatePlausibility();
}

void QBInfoTaxValues::removeRows()
{
    if (!m_valueContainer)
        return;
    // rows() returns a list of its own, so taking rows out of the container does not disturb the
    // loop.
    for (QWidget* row : rows()) {
        row->hide();
        // Deletion waits for the event loop, but the parent is cleared at once. Otherwise rows()
        // would still find the old rows while the new ones are built, and the indexes would no
        // longer match m_rates. Hiding first keeps a parentless row from showing as a window.
        row->deleteLater();
        row->setParent(nullptr);
    }
    m_rates.clear();
}

void QBInfoTaxValues::buildRows()
{
    QBBillvaneLibrary* lib = library();
    // Without a library or its settings there are no rates, and the pane shrinks to title and
    // total.
    QList<Decimal> all = lib && lib->settings() ? lib->settings()->taxRatesForAnalyze() : QList<Decimal>();
    m_rates = all.mid(0, maxRows);
    const int n = int(m_rates.size());
    m_sumLabel->setHidden(n == 0);
    // Three rates give 3 * 26 + 63 = 141 pixels.
    setPaneHeight(n * rowHeight + 61 + 2);
    auto* layout = static_cast<QVBoxLayout*>(m_valueContainer->layout());
    const QString currency = document()->currencyCode();
    for (int i = 0; i < n; ++i) {
        // Each row is made from the interface file afresh.
        auto* row = new QWidget(m_valueContainer);
        Ui::QBInfoTaxValuesRow form;
        form.setupUi(row);
        localize(row);
        // The "taxRow_" prefix is what rows() recognises a row by; a row for 7.5 is named
        // "taxRow_r7_5".
        row->setObjectName(QStringLiteral("taxRow_") + key(m_rates[i]));
        row->setFixedHeight(rowHeight);
        form.rateButton->setText(rateText(m_rates[i]) + QStringLiteral("%"));
        form.rateButton->setAccessibleName(rateText(m_rates[i]) + QStringLiteral("%"));
        // Tags count from 1 because a missing property reads as 0, which doQuickSet rejects.
        form.rateButton->setProperty("tag", i + 1);
        // A click leaves the focus in the field being edited; doQuickSet ends that editing itself.
        form.rateButton->setFocusPolicy(Qt::NoFocus);
        form.rateButton->setFixedWidth(rateWidth);
        connect(form.rateButton, &QPushButton::clicked, this, [this, button = form.rateButton] { doQuickSet(button); });
        form.amountField->setResponderDelegate(this);
        form.amountField->setAccessibleName(rateText(m_rates[i]) + QStringLiteral("%"));
        form.amountField->setCurrencyLabel(form.currencyLabel);
        form.currencyLabel->setText(currency);
        layout->addWidget(row);
    }
}

// Finds the rows among the container's children, which also include its layout. Children come in
// the order they were added, so position i belongs to m_rates[i] as long as nothing restacks the
// rows.
QList<QWidget*> QBInfoTaxValues::rows() const
{
    QList<QWidget*> out;
    if (!m_valueContainer)
        return out;
    for (QObject* child : m_valueContainer->children())
        if (auto* row = qobject_cast<QWidget*>(child); row && row->objectName().startsWith(QLatin1String("taxRow_")))
            out.append(row);
    return out;
}

// Returns null for an index outside the rows, as does amountField.
QAbstractButton* QBInfoTaxValues::rateButton(int index) const
{
    const QList<QWidget*> all = rows();
    if (index < 0 || index >= all.size())
        return nullptr;
    for (QAbstractButton* button : all[index]->findChildren<QAbstractButton*>())
        if (button->property("tag").toInt() == index + 1)
            return button;
    return nullptr;
}

QBTextField* QBInfoTaxValues::amountField(int index) const
{
    const QList<QWidget*> all = rows();
    if (index < 0 || index >= all.size())
        return nullptr;
    return all[index]->findChild<QBInfoValuesTextField*>();
}

void QBInfoTaxValues::addObservers()
{
    DocumentEntity* doc = document();
    ManagedObjectContext* context = doc->managedObjectContext();
    // Without a context there is nothing to observe, and the rows change only through the pane's
    // own calls.
    if (!context)
        return;
    m_observations.push_back(context->observeKey(doc, QStringLiteral("tax"), [this] {
        // A changed total can come with changed details, so the amounts are read again before the
        // check.
        handleUpdateTaxes();
        updatePlausibility();
    }));
    // These keys only repeat the check; the amounts in the rows are not read again for them.
    for (const char* key : {"taxValues", "gross"})
        m_observations.push_back(context->observeKey(doc, QString::fromLatin1(key), [this] { updatePlausibility(); }));
    m_observations.push_back(context->observeKey(doc, QStringLiteral("currencyCode"), [this] {
        const DocumentEntity* current = document();
        for (QWidget* row : rows())
            if (auto* label = row->findChild<QLabel*>(QStringLiteral("currencyLabel")))
                label->setText(current ? current->currencyCode() : QString());
    }));
}

void QBInfoTaxValues::removeObservers() { m_observations.clear(); }

QWidget* QBInfoTaxValues::highlightField() const { return m_textField; }

void QBInfoTaxValues::setLocalTax(const std::optional<Decimal>& amount, const Decimal& rate)
{
    // No amount is kept as a missing entry, which localTax reads back as no amount.
    if (amount)
        m_localTaxValues.insert(key(rate), amount);
    else
        m_localTaxValues.remove(key(rate));
}

std::optional<Decimal> QBInfoTaxValues::localTax(const Decimal& rate) const
{
    return m_localTaxValues.value(key(rate), std::nullopt);
}

void QBInfoTaxValues::handleUpdateTaxes()
{
    const DocumentEntity* doc = document();
    if (!doc)
        return;
    // Each listed rate is read, including those without a tax, so an amount that has vanished from
    // the document also leaves the map.
    for (const Decimal& rate : m_rates)
        setLocalTax(DocumentEntityAmounts::taxForRate(doc, rate), rate);
    showRows();
}

void QBInfoTaxValues::showRows()
{
    // The field with the focus is passed over, so a refresh during editing does not overwrite what
    // is being typed.
    for (int i = 0; i < m_rates.size(); ++i)
        if (QBTextField* field = amountField(i); field && !field->hasFocus()) {
            field->setText(amountText(localTax(m_rates[i])));
            // Text set by code must not count as typed: only a modified field is written back when
            // its editing ends.
            field->setModified(false);
        }
}

// Writes the local amounts of all listed rates to the document as one change, then reads them back
// so that the fields show what was stored.
void QBInfoTaxValues::doRefreshTaxes()
{
    DocumentEntity* doc = document();
    if (!doc)
        return;
    // Copies are taken because a change of the total can reach the "tax" observer while the loop
    // runs. That would refill the map from a half-written document and lose the amounts still to
    // be written.
    const QMap<QString, std::optional<Decimal>> copy = m_localTaxValues;
    const QList<Decimal> rates = m_rates;
    edit(doc, [&] {
        for (const Decimal& rate : rates) {
            const std::optional<Decimal> amount = copy.value(key(rate), std::nullopt);
            VelLog::sharedObject()->logLevel(VelLogLevel::Verbose, __FILE__, __func__, __LINE__, QString(),
                                             rate.toString() + QStringLiteral(" ") + (amount ? amount->toString() : QStringLiteral("(null)")));
            DocumentEntityAmounts::setTaxForRate(doc, amount, rate);
        }
    });
    handleUpdateTaxes();
    updatePlausibility();
}

// Puts the whole tax on one rate: the details are replaced by a single one, computed from the
// gross. Without a usable gross the document stays as it is.
void QBInfoTaxValues::doQuickSet(QAbstractButton* sender)
{
    DocumentEntity* doc = document();
    if (!doc || !sender)
        return;
    const int tag = sender->property("tag").toInt();
    if (tag < 1 || tag > m_rates.size())
        return;
    // An amount still being typed is committed first. Ended later, its field would write the old
    // entry over the result of this click.
    if (QBBillvaneLibrary* lib = library())
        QBLibraryUI::shared().forceEndEditing(*lib);
    const Decimal rate = m_rates[tag - 1];
    const std::optional<Decimal> gross = doc->gross();
    if (!gross || gross->isNaN())
        return;
    const Decimal amount = twoDigits(taxFromGrossWithRate(*gross, rate));
    // Removing and setting form one undo step, so a single undo brings back all earlier details.
    edit(doc, [&] {
        DocumentEntityAmounts::removeAllTaxValues(doc);
        DocumentEntityAmounts::setTaxForRate(doc, amount, rate);
    });
    handleUpdateTaxes();
    updatePlausibility();
}

// Sets one rate's tax directly from a field, past the local map.
void QBInfoTaxValues::doSetRateValue(QLineEdit* sender)
{
    DocumentEntity* doc = document();
    if (!doc || !sender)
        return;
    // Tags begin at 100 here: 100 means the first rate and 102 the third. A field without a tag
    // gives -100 and is turned away.
    const int index = sender->property("tag").toInt() - 100;
    if (index < 0 || index >= m_rates.size())
        return;
    inspectorLogDebug(sender->text());
    const std::optional<Decimal> amount = amountFromText(sender->text());
    edit(doc, [&] { DocumentEntityAmounts::setTaxForRate(doc, amount, m_rates[index]); });
    // Shows the amount as it was understood; unreadable text goes blank, matching the missing
    // amount passed on above.
    sender->setText(amountText(amount));
}

void QBInfoTaxValues::textFieldDidResignFirstResponder(QBTextField* field)
{
    for (int i = 0; i < m_rates.size(); ++i) {
        // The row is found by comparing fields. The total field matches none, so leaving it writes
        // nothing here.
        if (amountField(i) != field)
            continue;
        // Passing through a field without typing must not write to the document or leave an undo
        // step.
        if (!field->isModified())
            return;
        // The map has to hold the new amount before doRefreshTaxes, which writes from the map and
        // not from the fields.
        setLocalTax(amountFromText(field->text()), m_rates[i]);
        field->setModified(false);
        doRefreshTaxes();
        return;
    }
}

// Runs the checks from the coarse to the detailed and stops at the first that fails, leaving its
// message in m_plausibleHint. A passed check leaves the hint empty.
bool QBInfoTaxValues::isPlausible()
{
    m_plausibleHint.clear();
    const DocumentEntity* doc = document();
    if (!doc)
        return true;
    QList<TaxValueEntity*> values = doc->taxValues();
    // A missing total counts as zero from here on.
    const Decimal tax = doc->tax().value_or(Decimal());
    if (values.isEmpty()) {
        // With no details, a total is plausible only if it is zero or not a number.
        if (!tax.isNaN() && !tax.isZero()) {
            m_plausibleHint = localize(QB_LOCALIZABLE("Detailed tax info is missing!"));
            return false;
        }
        return true;
    }
    Decimal sum;
    for (const TaxValueEntity* value : values)
        sum = sum + value->amount().value_or(Decimal());
    // Both sides are rounded first, so fractions of a cent raise no alarm. Details of 10.00 and
    // 5.50 against a total of 15.00 fail; a sum below the total passes.
    if (twoDigits(sum) > twoDigits(tax)) {
        m_plausibleHint = filled(QB_LOCALIZABLE("Sum of details (%@) is bigger than the sum entered!"), {amountText(sum)});
        return false;
    }
    const std::optional<Decimal> gross = doc->gross();
    const bool hasGross = gross && !gross->isNaN();
    // The upper limit is worked out only for a gross that is still above zero after rounding.
    if (hasGross && twoDigits(*gross) > Decimal()) {
        std::optional<Decimal> biggest;
        Decimal best;
        for (const Decimal& rate : m_rates.isEmpty() ? QList<Decimal>() : m_rates) {
            // The search starts from zero, so rates of zero or less are not chosen; if there are
            // no others, this check is skipped.
            if (twoDigits(rate) > best) {
                best = twoDigits(rate);
                biggest = rate;
            }
        }
        if (biggest) {
            // The limit is rounded up in favour of the entered total: a computed tax of 15.961
            // allows 15.97.
            const Decimal biggestTax = taxFromGrossWithRate(*gross, *biggest).rounded(2, Decimal::RoundingMode::Up);
            if (twoDigits(tax) > twoDigits(biggestTax)) {
                m_plausibleHint = filled(QB_LOCALIZABLE("Sum (%@) is bigger than the tax value of the biggest tax rate (%@)!"),
                                         {amountText(doc->tax().value_or(Decimal())), amountText(biggestTax)});
                return false;
            }
        }
    }
    // By percent, then by amount, so the same details always give the same hint.
    std::sort(values.begin(), values.end(), [](const TaxValueEntity* a, const TaxValueEntity* b) {
        // A missing percent or amount sorts as zero. Only this local list is reordered, not the
        // document's.
        const int byPercent = Decimal::compare(a->percent().value_or(Decimal()), b->percent().value_or(Decimal()));
        if (byPercent != 0)
            return byPercent < 0;
        return Decimal::compare(a->amount().value_or(Decimal()), b->amount().value_or(Decimal())) < 0;
    });
    for (const TaxValueEntity* value : values) {
        const Decimal percent = value->percent().value_or(Decimal());
        // Rates are compared by value and not by their text. A detail without a percent counts as
        // rate 0 and passes only if 0 is among the listed rates.
        const bool known = std::any_of(m_rates.begin(), m_rates.end(),
                                       [&](const Decimal& rate) { return Decimal::compare(rate, percent) == 0; });
        if (!known) {
            m_plausibleHint = filled(QB_LOCALIZABLE("Detail with invalid rate (%@) has been found!"), {rateText(percent)});
            return false;
        }
        // Without a gross only the rate itself can be checked.
        if (!hasGross)
            continue;
        // Here the limit is rounded to two digits in the ordinary way, not up as for the total, so
        // a detail may not exceed it by even a cent.
        const Decimal expected = twoDigits(taxFromGrossWithRate(*gross, percent));
        const Decimal amount = value->amount().value_or(Decimal());
        if (twoDigits(amount) > expected) {
            m_plausibleHint = filled(QB_LOCALIZABLE("Sum (%@) is bigger than the tax value of the tax rate of %@%% (%@)!"),
                                     {amountText(amount), rateText(percent), amountText(expected)});
            return false;
        }
    }
    return true;
}

QColor QBInfoTaxValues::plausibleColor()
{
    // An invalid colour means that no special colour is wanted. The call runs the whole check
    // again and so also renews m_plausibleHint.
    return isPlausible() ? QColor() : QColor(Qt::red);
}

void QBInfoTaxValues::updatePlausibility()
{
    if (!m_textField)
        return;
    // Must come before the tool tip is set, because the check fills the hint.
    const bool plausible = isPlausible();
    QPalette palette = m_textField->palette();
    // The normal colour comes from the parent, since the field's own palette may still hold the
    // red of an earlier check.
    palette.setColor(QPalette::Text, plausible ? m_textField->parentWidget()->palette().color(QPalette::Text) : QColor(Qt::red));
    m_textField->setPalette(palette);
    // An empty hint removes the tool tip.
    m_textField->setToolTip(m_plausibleHint);
}
