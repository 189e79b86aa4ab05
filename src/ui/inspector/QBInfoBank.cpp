/*
 * Shows a document's IBAN with a pay button, and pays by the method kept in the user defaults: a
 * SEPA XML file, a QR code in a popover or a URL handed to a banking application. updateButtons()
 * builds the method menu and makes sure the stored method is one it offers. A click renders the
 * payment reason and passes it to paymentWithReason(), where payments started by a notification
 * also arrive, and which picks the branch. The branches take the payee's IBAN from iban(), which
 * falls back from the document to its sender.
 */
#include "ui/inspector/QBInfoBank.h"

#include "export/DocumentTokenObject.h"
#include "export/QBToken.h"
#include "export/TokenTemplateDefaults.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBBillvaneSettings.h"
#include "model/SenderEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/DesktopEntries.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/inspector/InspectorLog.h"
#include "ui/inspector/QBIBANTextField.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBSavePanel.h"
#include "ui/kit/QBWebLinks.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString shouldPerformPayment = QStringLiteral("NOTIFICATION_shouldPerformPayment");

std::shared_ptr<QBUserDefaults> defaults() { return QBUserDefaults::standard(); }

QString currentMethod()
{
    // Empty when there is no defaults store or nothing is stored; paymentWithReason() takes that
    // as no method chosen.
    const std::shared_ptr<QBUserDefaults> store = defaults();
    return store ? store->stringForKey(QBInfoBank::payAppKey) : QString();
}

void storeMethod(const QString& method)
{
    const std::shared_ptr<QBUserDefaults> store = defaults();
    if (!store)
        return;
    // An empty method is stored as an empty Value, not as an empty string.
    store->setObject(method.isEmpty() ? Value() : Value(method), QBInfoBank::payAppKey);
    store->synchronize();
}

// The method images, drawn at 32 × 32 so they need no files; drawn once.
QIcon drawMethodImage(bool qr);

QIcon methodImage(bool qr)
{
    // Local statics are built on the first call, when the application is running; QPixmap cannot
    // be used before that.
    static const QIcon sepa = drawMethodImage(false);
    static const QIcon code = drawMethodImage(true);
    return qr ? code : sepa;
}

QIcon drawMethodImage(bool qr)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (qr) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 40, 40));
        // Draws one corner mark as three nested squares: 4 + 12 + 4 and 7 + 6 + 7 both make 20, so
        // they share a centre. It leaves the dark brush set, which the next mark and the small
        // squares rely on.
        const auto finder = [&](int x, int y) {
            painter.drawRect(x, y, 20, 20);
            painter.setBrush(Qt::white);
            painter.drawRect(x + 4, y + 4, 12, 12);
            painter.setBrush(QColor(40, 40, 40));
            painter.drawRect(x + 7, y + 7, 6, 6);
        };
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(2, 2, 60, 60, 6, 6);
        painter.setBrush(QColor(40, 40, 40));
        finder(6, 6);
        finder(38, 6);
        finder(6, 38);
        // Since y * 3 drops out of the remainder, a square is left out just where x is 1: each row
        // has squares at x 36, 46 and 51, and a gap at 41.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                if ((x + y * 3) % 3 != 1)
                    painter.drawRect(36 + x * 5, 36 + y * 5, 4, 4);
    } else {
        QPainterPath path;
        path.addRoundedRect(QRectF(2, 14, 60, 36), 8, 8);
        painter.fillPath(path, QColor(16, 52, 150));
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(18);
        painter.setFont(font);
        painter.setPen(QColor(255, 204, 0));
        painter.drawText(QRectF(2, 14, 60, 36), Qt::AlignCenter, QStringLiteral("SEPA"));
    }
    // The painter must be finished before its image is converted.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QIcon applicationIcon(const DesktopEntry& entry)
{
    if (entry.icon.isEmpty())
        return QIcon();
    // A desktop entry names its icon either by an absolute path or by a name to look up in the
    // icon theme.
    if (QFileInfo(entry.icon).isAbsolute())
        return QIcon(entry.icon);
    return QIcon::fromTheme(entry.icon);
}

// No value means the applications were not looked up yet; an empty list means they were and none
// was found, so the search is not repeated.
std::optional<QStringList>& bankingAppsCache()
{
    static std::optional<QStringList> cache;
    return cache;
}

// A missing library, missing settings and a value that is not a string all give an empty text.
QString settingText(QBBillvaneLibrary* lib, const QString& key)
{
    if (!lib || !lib->settings())
        return QString();
    const Value value = lib->settings()->objectForKeyedSubscript(key);
    return value.isString() ? value.stringValue() : QString();
}

}  // namespace

QBInfoBank::~QBInfoBank()
{
    // The observation callbacks hold a bare this, so they must go before the object does.
    removeObservers();
    NotificationCenter::defaultCenter().removeObservers(this);
    // Named with its class to pass by this class's own override, which would also touch the
    // popover.
    QBInfoPane::setRepresentedObject(QVariant());
}

QStringList QBInfoBank::supportedBankingApps()
{
    std::optional<QStringList>& cache = bankingAppsCache();
    if (!cache) {
        QStringList found;
        // This order is also the menu order, and updateButtons() falls back to the first item, so
        // an installed application comes before the built-in methods. A later installation shows
        // only after resetSupportedBankingApps().
        for (const QString& id : {moneyMoneyId, iFinanceId})
            if (DesktopEntries::find(id))
                found.append(id);
        cache = found;
    }
    return *cache;
}

void QBInfoBank::resetSupportedBankingApps() { bankingAppsCache().reset(); }

// The document's own IBAN wins over the sender's. The result is never an empty string: callers
// test only whether there is a value.
std::optional<QString> QBInfoBank::iban() const
{
    const DocumentEntity* doc = document();
    if (!doc)
        return std::nullopt;
    const QString own = DocumentEntityAccessors::iban(doc);
    if (!own.isEmpty())
        return own;
    if (const SenderEntity* sender = doc->sender(); sender && !sender->iban().isEmpty())
        return sender->iban();
    return std::nullopt;
}

void QBInfoBank::setupInterface(QWidget* view)
{
    view->resize(330, 57);
    view->setFixedHeight(57);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(3);
    column->addWidget(addTitle(view, QB_LOCALIZABLE("Bank"), 0));
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    column->addLayout(row);

    m_ibanField = new QBIBANTextField(view);
    m_ibanField->setObjectName(QStringLiteral("ibanField"));
    m_ibanField->setProperty("tag", 110);
    m_ibanField->setResponderDelegate(this);
    row->addWidget(m_ibanField, 1);
    QVariantMap options;
    options.insert(QBBindingOption::valueTransformerName, QStringLiteral("QBIBANTransformer"));
    // The field edits the same key that addObservers() watches, so a committed IBAN also brings
    // the buttons up to date.
    QBBinding::bind(m_ibanField, QStringLiteral("value"), this, QStringLiteral("representedObject.countryString"), options);

    m_button = new QToolButton(view);
    m_button->setObjectName(QStringLiteral("payButton"));
    m_button->setToolTip(QB_LOCALIZABLE("Pay"));
    m_button->setAccessibleName(QB_LOCALIZABLE("Pay"));
    m_button->setIconSize(QSize(22, 22));
    m_button->setAutoRaise(true);
    m_button->setFixedSize(30, 26);
    connect(m_button, &QToolButton::clicked, this, [this] { doPayment(); });
    row->addWidget(m_button);

    m_dropdownView = new QWidget(view);
    m_dropdownView->setObjectName(QStringLiteral("dropdownView"));
    auto* dropdown = new QHBoxLayout(m_dropdownView);
    dropdown->setContentsMargins(0, 0, 0, 0);
    m_menuButton = new QToolButton(m_dropdownView);
    m_menuButton->setObjectName(QStringLiteral("paymentMethodButton"));
    m_menuButton->setToolTip(QB_LOCALIZABLE("Payment method"));
    m_menuButton->setAccessibleName(QB_LOCALIZABLE("Payment method"));
    m_menuButton->setArrowType(Qt::DownArrow);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedSize(18, 26);
    dropdown->addWidget(m_menuButton);
    row->addWidget(m_dropdownView);

    m_popover = new QBInfoPopover(view);
    m_popover->setObjectName(QStringLiteral("qrPopover"));
    auto* content = new QWidget(m_popover);
    auto* popoverColumn = new QVBoxLayout(content);
    m_imageView = new QLabel(content);
    m_imageView->setObjectName(QStringLiteral("qrImage"));
    m_imageView->setAlignment(Qt::AlignCenter);
    // The same size paymentWithSEPACode() scales the image to.
    m_imageView->setMinimumSize(220, 220);
    m_imageView->setAccessibleName(QB_LOCALIZABLE("SEPA QR Code"));
    popoverColumn->addWidget(m_imageView);
    m_popoverMessage = new QLabel(content);
    m_popoverMessage->setObjectName(QStringLiteral("qrMessage"));
    m_popoverMessage->setWordWrap(true);
    m_popoverMessage->setAlignment(Qt::AlignCenter);
    m_popoverMessage->setMaximumWidth(240);
    popoverColumn->addWidget(m_popoverMessage);
    m_popover->setContentWidget(content);
}

void QBInfoBank::setRepresentedObject(const QVariant& object)
{
    // The base class goes first, so that document() already answers for the new object. The
    // popover is null until setupInterface() has run.
    QBInfoPane::setRepresentedObject(object);
    // Without a document an open QR code would still show the payment of the previous one.
    if (!document() && m_popover)
        m_popover->close();
}

// A document must be set by now, as its context is asked for straight away.
void QBInfoBank::addObservers()
{
    QPointer<QBInfoBank> weak(this);
    m_paymentObserver = NotificationCenter::defaultCenter().addObserver(this, shouldPerformPayment, nullptr, [weak](const Notification& n) {
        if (!weak || !weak->document())
            return;
        // A notification without a reason gives no value, which is kept apart from an empty
        // reason.
        const QVariant reason = n.userInfo.value(Notification::objectValueKey);
        weak->paymentWithReason(reason.isValid() ? std::optional<QString>(reason.toString()) : std::nullopt);
    });
    DocumentEntity* doc = document();
    if (ManagedObjectContext* context = doc->managedObjectContext()) {
        // The sender is watched because iban() falls back to it, so another sender can change the
        // placeholder.
        for (const char* key : {"countryString", "sender"})
            m_observations.push_back(context->observeKey(doc, QString::fromLatin1(key), [this] { updateButtons(); }));
    }
    updateButtons();
}

void QBInfoBank::removeObservers()
{
    // Dropping the observations ends them. With the id set back to 0 a second call does nothing,
    // which the destructor needs after an earlier removal.
    m_observations.clear();
    if (m_paymentObserver)
        NotificationCenter::defaultCenter().removeObserver(m_paymentObserver);
    m_paymentObserver = 0;
}

void QBInfoBank::updateButtons()
{
    // Nothing to update before setupInterface() has made the widgets.
    if (!m_ibanField)
        return;
    const std::optional<QString> payTo = iban();
    // Shows the IBAN a payment would go to while the field itself is empty, which may be the
    // sender's.
    m_ibanField->setPlaceholderText(payTo ? *payTo : localize(QB_LOCALIZABLE("IBAN")));

    QStringList methods = supportedBankingApps();
    // These two need no application, so the list has entries even when no banking application is
    // installed.
    methods << sepaMethod << sepaQrMethod;
    const QString current = currentMethod();

    QMenu* old = m_menu;
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("paymentMethodMenu"));
    bool matched = false;
    QIcon firstImage;
    bool first = true;
    for (const QString& method : methods) {
        QString title;
        QIcon image;
        if (method == sepaMethod) {
            title = localize(QB_LOCALIZABLE("SEPA"));
            image = methodImage(false);
        } else if (method == sepaQrMethod) {
            title = localize(QB_LOCALIZABLE("SEPA QR Code"));
            image = methodImage(true);
        } else {
            // An application removed since the list was made gives no item.
            const std::optional<DesktopEntry> entry = DesktopEntries::find(method);
            if (!entry)
                continue;
            title = entry->name;
            image = applicationIcon(*entry);
        }
        QAction* item = m_menu->addAction(image, title);
        item->setData(method);
        item->setShortcut(QKeySequence());
        connect(item, &QAction::triggered, this, [this, item] { handleChange(item); });
        if (first) {
            firstImage = image;
            first = false;
        }
        if (method == current) {
            m_button->setIcon(image);
            matched = true;
        }
    }
    // Reached when nothing is stored or the stored application is gone. With no banking
    // application and nothing stored, the first item is SEPA, so its image goes on the button and
    // sepaMethod into the defaults. Just showing the pane can therefore write the setting.
    if (!matched && !m_menu->actions().isEmpty()) {
        m_button->setIcon(firstImage);
        storeMethod(m_menu->actions().first()->data().toString());
    }
    m_hasMenu = m_menu->actions().size() > 1;
    m_dropdownView->setHidden(!m_hasMenu);
    if (m_hasMenu)
        m_menuButton->setMenu(m_menu);
    else
        m_menuButton->setMenu(nullptr);
    // This may run from the triggered signal of an action in the old menu, so the menu is deleted
    // only after that signal has been delivered, and after the button has let go of it.
    if (old)
        old->deleteLater();
}

void QBInfoBank::handleChange(QAction* item)
{
    // Stored first, because updateButtons() and doPayment() both read the method back from the
    // defaults. Choosing a method also pays with it at once.
    storeMethod(item ? item->data().toString() : QString());
    updateButtons();
    doPayment();
}

QString QBInfoBank::renderedReason(DocumentEntity* doc) const
{
    if (!doc)
        return QString();
    QBBillvaneLibrary* lib = library();
    // The reason template comes from the library's settings when it is stored as data; anything
    // else there, or no settings, brings in the default pattern.
    const Value stored = lib && lib->settings() ? lib->settings()->objectForKeyedSubscript(QStringLiteral("reasonPattern")) : Value();
    const DocumentTokenObject object(*doc);
    std::optional<QString> text = stored.isData()
                                      ? QBToken::stringForObject(object, stored.dataValue())
                                      : QBToken::stringForObject(object, TokenTemplateDefaults::reasonPattern());
    // A template that yields no text gives an empty reason.
    return text.value_or(QString());
}

void QBInfoBank::doPayment()
{
    // Without a document the reason is empty, and the call is still made: the help for a missing
    // method is shown before the document is looked at.
    paymentWithReason(renderedReason(document()));
}

void QBInfoBank::doShowBankingHelp()
{
    QBWebLinks::openHelp(QStringLiteral("banking"));
}

void QBInfoBank::paymentWithReason(const std::optional<QString>& reason)
{
    // The reason is normalized once here for the branches that take it.
    const std::optional<QString> normalized = reason ? normalizeReason(*reason) : std::nullopt;
    const QString method = currentMethod();
    if (method.isEmpty()) {
        doShowBankingHelp();
        return;
    }
    DocumentEntity* doc = document();
    if (!doc)
        return;
    // SEPA must match as a whole, while the next two match by prefix. Any other text is taken as
    // the id of an application that gets a URL.
    if (method == sepaMethod)
        paymentWithSEPA(doc, normalized);
    else if (method.startsWith(sepaQrMethod))
        paymentWithSEPACode(doc, normalized);
    else if (method.startsWith(iFinanceId))
        paymentWithIFinance(doc, normalized, iFinanceId);
    else
        paymentViaURL(method, doc, normalized);
}

void QBInfoBank::showAlert(const QString& message, const QString& informative, std::function<void()> then)
{
    QBAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.style = QBAlert::Style::Warning;
    // The button number is ignored, so the follow-up runs whichever button closed the sheet.
    alert.beginSheetModalForWindow(view(), [then = std::move(then)](int) {
        if (then)
            then();
    });
}

void QBInfoBank::paymentWithSEPA(DocumentEntity* doc, const std::optional<QString>& reason)
{
    QBBillvaneLibrary* lib = library();
    if (!doc || !lib)
        return;
    // Gaps are passed on as empty texts and judged by sepaXml(), which answers with the problem to
    // report. The payee's name is the sender's even when the IBAN is the document's own.
    SepaValues values;
    const SenderEntity* sender = doc->sender();
    values.creditorName = sender ? sender->title() : QString();
    values.creditorIban = iban().value_or(QString());
    values.debitorName = settingText(lib, QStringLiteral("SepaDebitorName"));
    values.debitorIban = settingText(lib, QStringLiteral("SepaDebitorIBAN"));
    // Unlike the debitor's name and IBAN, the BIC is not named as required in the alert below;
    // without a string the field keeps its initial value.
    const Value bic = lib->settings() ? lib->settings()->objectForKeyedSubscript(QStringLiteral("SepaDebitorBIC")) : Value();
    if (bic.isString())
        values.debitorBic = bic.stringValue();
    values.gross = doc->gross();
    values.currency = doc->currencyCode();
    values.defaultCurrency = doc->defaultCurrencyCode();
    // A document without a currency is paid in its default one: an empty code with the default EUR
    // becomes EUR.
    if (values.currency.isEmpty())
        values.currency = values.defaultCurrency;
    values.reason = reason;
    values.now = QDateTime::currentDateTime();

    QByteArray xml;
    // The XML is used only for None; every other case returns before the save panel opens.
    switch (sepaXml(values, &xml)) {
    case SepaProblem::PayerData: {
        QPointer<QBInfoBank> weak(this);
        QBAlert alert;
        alert.messageText = QB_LOCALIZABLE("SEPA Setup");
        alert.informativeText = QB_LOCALIZABLE("Debitor name and IBAN are required settings for SEPA support.");
        alert.buttons = {QB_LOCALIZABLE("Open settings")};
        alert.style = QBAlert::Style::Warning;
        alert.beginSheetModalForWindow(view(), [weak](int) {
            // The page is stored before the settings are shown, so it can be read as they open. It
            // is stored even if the pane has gone meanwhile.
            if (const std::shared_ptr<QBUserDefaults> store = defaults())
                store->setObject(Value(QStringLiteral("QBSettingsBanking")), QStringLiteral("LastSetting"));
            if (weak && weak->library())
                weak->library()->doShowSettings();
        });
        return;
    }
    case SepaProblem::Iban:
        showAlert(QB_LOCALIZABLE("IBAN is missing"),
                  QB_LOCALIZABLE("The IBAN is required to generate a SEPA XML transaction request."));
        return;
    case SepaProblem::Amount:
        showAlert(QB_LOCALIZABLE("Amount is missing"),
                  QB_LOCALIZABLE("A SEPA transfer needs a gross amount above zero."));
        return;
    case SepaProblem::Template:
        logError(QStringLiteral("The SEPA template is missing"));
        showAlert(QB_LOCALIZABLE("The SEPA file could not be made."), QString());
        return;
    case SepaProblem::None:
        break;
    }
    // Only the size goes to the info log. The XML holds names and IBANs and is written to the
    // debug log alone.
    logInfo(QStringLiteral("Result XML of %1 bytes"), xml.size());
    inspectorLogDebug(QStringLiteral("Result XML: ") + QString::fromUtf8(xml));

    QBSavePanel panel;
    panel.nameFieldStringValue = localize(QB_LOCALIZABLE("sepa")) + QStringLiteral(".xml");
    panel.defaultSuffix = QStringLiteral("xml");
    panel.nameFilters = {localize(QB_LOCALIZABLE("XML files")) + QStringLiteral(" (*.xml)")};
    QPointer<QBInfoBank> weak(this);
    // The callback owns a copy of the XML and only a weak pointer to the pane, so the file can
    // still be written after the pane is gone; just the error alert needs it. No path means the
    // user cancelled.
    panel.beginSheetModalForWindow(view(), [weak, xml](std::optional<QString> path) {
        if (!path || path->isEmpty())
            return;
        const Result<void> written = writeFileAtomically(*path, xml);
        if (written.ok())
            return;
        logWarn(QStringLiteral("The SEPA file could not be saved: ") + written.error().message);
        if (weak)
            weak->showAlert(QB_LOCALIZABLE("The SEPA file could not be saved."), written.error().message);
    });
}

void QBInfoBank::showQrPopover()
{
    // The popover is placed by the button's position on the screen, so it needs a visible window.
    // Without one the image is still made and kept in m_image.
    if (!m_popover || !m_button || !m_button->window()->isVisible())
        return;
    m_popover->showRelativeTo(m_button);
}

void QBInfoBank::paymentWithSEPACode(DocumentEntity*, const std::optional<QString>&)
{
    // The previous result is cleared first, so a failure below cannot leave an old code on show.
    m_image = QImage();
    if (m_imageView) {
        m_imageView->clear();
        m_imageView->show();
    }
    if (m_popoverMessage) {
        m_popoverMessage->clear();
        m_popoverMessage->hide();
    }
    // The arguments are unnamed and unused: the document is read from the pane, and the reason in
    // the code is rendered from the template again.
    DocumentEntity* doc = document();
    const std::optional<QString> payTo = iban();
    if (doc && payTo) {
        QString currency = doc->currencyCode();
        if (currency.isEmpty())
            currency = doc->defaultCurrencyCode();
        const SenderEntity* sender = doc->sender();
        const Value payload = qrPayload(currency, doc->gross(), sender ? sender->title() : QString(), *payTo,
                                        renderedReason(doc));
        const std::optional<QString> url = qrCodeDataUrl(payload);
        logInfo(QStringLiteral("QR code made: %1"), url ? QStringLiteral("yes") : QStringLiteral("no"));
        if (url) {
            // The picture follows the comma of the data URL: "data:image/png;base64,AAAA" leaves
            // "AAAA" to decode. Without a comma indexOf gives -1, and mid(0) keeps the whole text.
            const QByteArray png = QByteArray::fromBase64(url->mid(url->indexOf(QLatin1Char(',')) + 1).toLatin1());
            m_image = QImage::fromData(png, "PNG");
        }
        // A null image covers both a code that was not made and data that is no PNG. The payload's
        // currency picks the message: EUR gives the general one, any other the note that only euro
        // can be paid.
        if (m_image.isNull() && m_popoverMessage) {
            const bool euro = payload.dictionaryValue().value(QStringLiteral("currency")).stringValue() == QLatin1String("EUR");
            m_popoverMessage->setText(euro ? localize(QB_LOCALIZABLE("The QR code could not be made."))
                                           : localize(QB_LOCALIZABLE("A SEPA QR code can only carry payments in euro.")));
        }
    } else if (m_popoverMessage) {
        m_popoverMessage->setText(localize(QB_LOCALIZABLE("The IBAN is required to generate a SEPA QR code.")));
    }
    // Either the image or the message is visible, not both: the message was hidden above and
    // returns only when there is no image.
    if (m_imageView) {
        if (!m_image.isNull()) {
            // Fast scaling keeps the edges of the squares sharp; smoothing would blur them and
            // make the code harder to scan.
            m_imageView->setPixmap(QPixmap::fromImage(m_image).scaled(220, 220, Qt::KeepAspectRatio, Qt::FastTransformation));
        } else {
            m_imageView->hide();
            if (m_popoverMessage)
                m_popoverMessage->show();
        }
    }
    // Also called after a failure, as the popover is where the message appears.
    showQrPopover();
}

void QBInfoBank::paymentWithIFinance(DocumentEntity* doc, const std::optional<QString>& reason, const QString& bundleId)
{
    if (!doc)
        return;
    const SenderEntity* sender = doc->sender();
    // A missing sender or IBAN is passed as an empty text. An empty URL ends the payment quietly,
    // with no alert.
    const QString url = iFinanceUrl(sender ? sender->title() : QString(), iban().value_or(QString()), doc->gross(), reason);
    if (!url.isEmpty())
        openUrlWithApplication(url, bundleId);
}

void QBInfoBank::paymentViaURL(const QString& bundleId, DocumentEntity* doc, const std::optional<QString>& reason)
{
    if (!doc)
        return;
    const SenderEntity* sender = doc->sender();
    // This URL takes the amount as the text from grossString(), where iFinanceUrl() takes the
    // gross value itself.
    const QString url = bankUrl(sender ? sender->title() : QString(), iban().value_or(QString()),
                                DocumentEntityAmounts::grossString(doc), reason);
    if (!url.isEmpty())
        openUrlWithApplication(url, bundleId);
}
