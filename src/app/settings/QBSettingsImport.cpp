/*
 * Connects the controls of the import pane with the settings of one library. setupInterface builds
 * the widgets, which viewDidLoad then needs: it loads the stored values first and binds the
 * controls afterwards. From there edits take two paths. Currency and VAT rates pass through this
 * object's properties, and doCurrency and doVAT carry them on; the recognition box and the
 * reference template are bound straight to the library's settings controller.
 */
#include "app/settings/QBSettingsImport.h"

#include "app/settings/QBTokenTemplateField.h"
#include "export/TokenTemplateDefaults.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBGlobal.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLibrarySettingsController.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBPopUpButton.h"
#include "ui/kit/QBTextField.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString currencyKey = QStringLiteral("QBDefaultCurrency");
const QString recognizeKey = QStringLiteral("QBPrefRecognizeVAT");
const QString setupDoneKey = QStringLiteral("QBPrefSetupDone");
const QString referenceKey = QStringLiteral("referencePattern");
const QString shouldUpdateView = QStringLiteral("NOTIFICATION_shouldUpdateView");

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// Null when the pane has no library, so callers test the result, or what they derive from it,
// before they write.
QBBillvaneSettings* QBSettingsImport::settings() const
{
    QBBillvaneLibrary* open = library();
    return open ? open->settings() : nullptr;
}

void QBSettingsImport::setupInterface(QWidget* view)
{
    view->resize(560, 460);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);

    column->addWidget(sectionTitle(QB_LOCALIZABLE("Currency and VAT"), view));
    auto* form = new QFormLayout;
    m_currencyPopUp = new QBPopUpButton(view);
    m_currencyPopUp->setObjectName(QStringLiteral("currencyPopUp"));
    auto* currencyLabel = new QLabel(QB_LOCALIZABLE("Default currency:"), view);
    currencyLabel->setBuddy(m_currencyPopUp);
    form->addRow(currencyLabel, m_currencyPopUp);
    m_taxRatesField = new QBTextField(view);
    m_taxRatesField->setObjectName(QStringLiteral("taxRatesField"));
    auto* ratesLabel = new QLabel(QB_LOCALIZABLE("VAT rates:"), view);
    ratesLabel->setBuddy(m_taxRatesField);
    form->addRow(ratesLabel, m_taxRatesField);
    m_taxRecognitionBox = new QCheckBox(QB_LOCALIZABLE("Recognise VAT amounts"), view);
    m_taxRecognitionBox->setObjectName(QStringLiteral("taxRecognition"));
    form->addRow(QString(), m_taxRecognitionBox);
    column->addLayout(form);
    auto* ratesHint = new QLabel(QB_LOCALIZABLE("Separate several rates with a semicolon or a comma and a blank."), view);
    ratesHint->setWordWrap(true);
    ratesHint->setEnabled(false);
    column->addWidget(ratesHint);

    column->addSpacing(8);
    column->addWidget(sectionTitle(QB_LOCALIZABLE("Reference Numbers"), view));
    auto* paletteHint = new QLabel(QB_LOCALIZABLE("Drag tokens into the template:"), view);
    column->addWidget(paletteHint);
    m_referenceTemplateChooser = new QBTokenSettingsReadOnlyField(view);
    m_referenceTemplateChooser->setObjectName(QStringLiteral("referenceTemplateChooser"));
    column->addWidget(m_referenceTemplateChooser);
    m_referenceTemplateField = new QBTokenTemplateField(view);
    m_referenceTemplateField->setObjectName(QStringLiteral("referenceTemplateField"));
    m_referenceTemplateField->setAccessibleName(QB_LOCALIZABLE("Reference number template"));
    auto* templateRow = new QHBoxLayout;
    templateRow->addWidget(m_referenceTemplateField, 1);
    auto* reset = new QPushButton(QB_LOCALIZABLE("Reset"), view);
    reset->setObjectName(QStringLiteral("resetReferencePattern"));
    reset->setToolTip(QB_LOCALIZABLE("Reset the reference number template"));
    connect(reset, &QPushButton::clicked, this, [this] { doResetReferencePattern(); });
    templateRow->addWidget(reset, 0, Qt::AlignTop);
    column->addLayout(templateRow);
    m_referencePreview = new QLabel(view);
    m_referencePreview->setObjectName(QStringLiteral("referencePreview"));
    m_referencePreview->setEnabled(false);
    column->addWidget(m_referencePreview);
    column->addStretch(1);
}

void QBSettingsImport::viewDidLoad()
{
    // While this is set, setTaxRates skips doVAT. Without it, merely opening the pane would write
    // the rates it has just read back to the store, mark the setup as done and tell the views to
    // update.
    m_loading = true;
    QBBillvaneSettings* store = settings();
    setCurrencyCode(store ? store->objectForKeyedSubscript(currencyKey).stringValue() : QString());
    setTaxRecognition(store && store->objectForKeyedSubscript(recognizeKey).boolValue());
    m_taxRatesField->setPlaceholderText(defaultTaxRatesString());
    // Stays null when there is no store or the library has no rates of its own; the field then
    // shows the default rates as its placeholder.
    Value rates;
    if (store) {
        if (const std::optional<QList<Decimal>> stored = store->taxRates()) {
            Value::Array list;
            for (const Decimal& rate : *stored)
                list.append(Value(rate));
            rates = Value(list);
        }
    }
    setTaxRates(rates);
    m_referenceTemplateChooser->setTokenTemplate(TokenTemplateDefaults::referenceToken());
    m_loading = false;

    QBBinding::bind(m_currencyPopUp, QStringLiteral("value"), this, QStringLiteral("currencyCode"));
    // activated is emitted for a user's choice only, so refilling the list or setting the code
    // from here does not raise the question. doCurrency reads m_currencyCode and not the pop-up,
    // so it relies on the binding above to have written the property.
    connect(m_currencyPopUp, &QComboBox::activated, this, [this] { doCurrency(m_currencyPopUp); });
    QBBinding::bind(m_taxRatesField, QStringLiteral("value"), this, QStringLiteral("taxRates"),
                    {{QBBindingOption::valueTransformerName, QStringLiteral("QBTaxRatesTransformer")}});
    // Without a controller the box, the template field and the preview stay unbound. Field and
    // preview share one key, so the preview shows the same stored template, turned into text by
    // its transformer.
    if (QBLibrarySettingsController* source = QBLibrarySettingsController::forSettings(store)) {
        source->bind(m_taxRecognitionBox, QStringLiteral("value"), recognizeKey);
        connect(m_taxRecognitionBox, &QCheckBox::clicked, this, [this] { doUpdateView(); });
        source->bind(m_referenceTemplateField, QBTokenTemplateField::binding, referenceKey);
        source->bind(m_referencePreview, QStringLiteral("value"), referenceKey,
                     {{QBBindingOption::valueTransformerName, QStringLiteral("QBTokenTransformer")}});
    }
}

void QBSettingsImport::viewWillAppear()
{
    // The list asks the library for the currencies in use: once per showing.
    fillCurrencies();
}

void QBSettingsImport::fillCurrencies()
{
    // clear() and addItem() change the current index. Unblocked, those signals could reach the
    // binding and overwrite currencyCode with whatever entry happens to be current during the
    // refill.
    const QSignalBlocker quiet(m_currencyPopUp);
    m_currencyPopUp->clear();
    for (const Value& item : QBGlobal::sharedObject().supportedCurrencies())
        m_currencyPopUp->addItem(item.dictionaryValue().value(QStringLiteral("name")).stringValue());
    m_currencyPopUp->updateSeparators();
    // The refill has lost the selection, and the signals were blocked, so the pop-up has to be set
    // from currencyCode again.
    QBBinding::refresh(m_currencyPopUp, QStringLiteral("value"));
}

void QBSettingsImport::setTaxRecognition(bool on)
{
    // Returning on an equal value ends the round trip between property and binding: a write that
    // changes nothing emits nothing. The setters for rates and currency do the same.
    if (m_taxRecognition == on)
        return;
    m_taxRecognition = on;
    Q_EMIT taxRecognitionChanged();
}

void QBSettingsImport::setTaxRates(const Value& rates)
{
    // Gives "no rates" a single form. An empty array and a non-array both become null, so clearing
    // a field that had no rates compares equal below and does not reach doVAT.
    const Value next = rates.isArray() && !rates.arrayValue().isEmpty() ? rates : Value();
    if (next == m_taxRates)
        return;
    m_taxRates = next;
    Q_EMIT taxRatesChanged();
    if (!m_loading)
        doVAT();
}

QVariant QBSettingsImport::taxRatesVariant() const
{
    return QBBinding::toVariant(m_taxRates);
}

void QBSettingsImport::setTaxRatesVariant(const QVariant& rates)
{
    setTaxRates(QBBinding::toValue(rates));
}

void QBSettingsImport::setCurrencyCode(const QString& code)
{
    if (m_currencyCode == code)
        return;
    m_currencyCode = code;
    Q_EMIT currencyCodeChanged();
}

QString QBSettingsImport::defaultTaxRatesString()
{
    QStringList parts;
    for (const Decimal& rate : QBBillvaneSettings::defaultTaxRates())
        parts.append(rate.toString() + QLatin1Char('%'));
    return parts.join(QStringLiteral(", "));
}

void QBSettingsImport::doCurrency(QObject* sender)
{
    Q_UNUSED(sender);
    // At this point QBGlobal still has the old code and the property already the new one: after a
    // switch from EUR to USD, from is "EUR" and to is "USD". They are equal when the user picks
    // the current entry again, because activated fires for that too.
    const QString from = QBGlobal::sharedObject().currentCurrencyCode().value_or(QString());
    const QString to = m_currencyCode;
    if (from == to)
        return;
    QBAlert alert;
    alert.style = QBAlert::Style::Warning;
    alert.messageText = QB_LOCALIZABLE("Do you really want to change the default currency of this library?");
    alert.informativeText = QB_LOCALIZABLE("This operation might take up to a minute, depending on the size of your library.");
    // OK has to stay first: the handler compares the answer with firstButtonReturn.
    alert.buttons = {QB_LOCALIZABLE("OK"), QB_LOCALIZABLE("Cancel")};
    // The answer may arrive after the pane is gone, hence the guarded pointer. from and to are
    // copied, so the conversion uses the codes the question was asked about.
    QPointer<QBSettingsImport> self(this);
    alert.beginSheetModalForWindow(isViewLoaded() ? view()->window() : nullptr, [self, from, to](int answer) {
        if (!self)
            return;
        // Every answer other than the first button counts as a refusal. setCurrencyCode only sets
        // the property and signals, so putting the old code back cannot raise the question again.
        if (answer != QBAlert::firstButtonReturn) {
            self->setCurrencyCode(from);
            return;
        }
        self->changeCurrency(from, to);
    });
}

void QBSettingsImport::changeCurrency(const QString& from, const QString& to)
{
    QBBillvaneLibrary* open = library();
    if (!open)
        return;
    // The new default is stored before the documents are touched, and it stays stored if there is
    // no context to fetch them from. From here on only the from argument still tells the old code.
    QBGlobal::sharedObject().setCurrentCurrencyCode(to);
    if (QBBillvaneSettings* store = settings())
        store->synchronize();
    const std::shared_ptr<ManagedObjectContext> moc = open->moc();
    if (!moc)
        return;
    // A failed fetch is treated like an empty result: the loop does nothing and the log reports 0
    // documents.
    const std::optional<QList<ManagedObject*>> found = moc->qzFetch(
        DocumentEntity::entityName(), Predicate::withFormat(QStringLiteral("currencyCode = %@"), {PropertyValue(from)}));
    QList<DocumentEntity*> documents;
    for (ManagedObject* object : found.value_or(QList<ManagedObject*>())) {
        auto* document = dynamic_cast<DocumentEntity*>(object);
        if (!document)
            continue;
        // Rate, date and amount go together, so that no document keeps one of them from before the
        // change.
        document->setExchangeRate(std::nullopt);
        document->setExchangeRateDate(QDateTime());
        document->setAmount(std::nullopt);
        documents.append(document);
    }
    // The cleared values are saved before new rates are requested, and the requests run in a loop
    // of their own, after every document has been reset.
    moc->qzSaveAndHandleError();
    logInfo(QStringLiteral("The default currency changed; %1 documents get new exchange rates.").arg(documents.size()));
    for (DocumentEntity* document : std::as_const(documents))
        DocumentEntityAmounts::updateExchangeRate(document);
}

// Runs from setTaxRates on each real change after loading, and can also be invoked directly.
void QBSettingsImport::doVAT(QObject* sender)
{
    Q_UNUSED(sender);
    QBBillvaneSettings* store = settings();
    if (!store)
        return;
    store->setObject(m_taxRates, QBBillvaneSettings::ratesKey);
    store->setObject(Value(true), setupDoneKey);
    // Null rates are passed as an empty array. The null written afterwards must follow this call,
    // so that ratesKey ends up null whatever setTaxRates makes of the empty array.
    store->setTaxRates(m_taxRates.isArray() ? m_taxRates.arrayValue() : Value::Array());
    // No rates: the library has none of its own, so the country's answer.
    if (m_taxRates.isNull())
        store->setObject(Value(), QBBillvaneSettings::ratesKey);
    // The field exists only after setupInterface, while this method is public and may run earlier.
    if (m_taxRatesField)
        m_taxRatesField->setPlaceholderText(defaultTaxRatesString());
    // Stored before the notification, so that views which react to it find the new rates in place.
    store->synchronize();
    NotificationCenter::defaultCenter().post(shouldUpdateView);
}

void QBSettingsImport::doUpdateView(QObject* sender)
{
    Q_UNUSED(sender);
    NotificationCenter::defaultCenter().postOnMain(shouldUpdateView);
}

void QBSettingsImport::doResetReferencePattern(QObject* sender)
{
    Q_UNUSED(sender);
    QBLibrarySettingsController* source = QBLibrarySettingsController::forSettings(settings());
    if (!source)
        return;
    const std::optional<QByteArray> data = TokenTemplateDefaults::archivedPatternForKey(referenceKey);
    // An archive that is missing or empty must not replace the user's template, so the method
    // stops before writing.
    if (!data || data->isEmpty()) {
        logError(QStringLiteral("The default reference template could not be archived; the stored one stays."));
        return;
    }
    // Written through the controller that the field and the preview are bound to, under the same
    // key, and not to the settings store directly.
    source->setValueForKey(Value(*data), referenceKey);
}
