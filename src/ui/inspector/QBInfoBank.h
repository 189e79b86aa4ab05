#pragma once
// The bank pane: the IBAN the money goes to and a pay button with a menu of payment methods (a
// SEPA credit-transfer file, a SEPA QR code, or an installed banking application), and the
// requests those methods make.
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"
#include "ui/inspector/QBInfoPanes.h"

#include "ui/inspector/QBIBANTextField.h"

#include <QDateTime>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <cstdint>

#include <optional>

class QBInfoPopover;
class QLabel;

class QBInfoBank : public QBInfoPane {
    Q_OBJECT
public:
    ~QBInfoBank() override;

    // The user default holding the current payment method: "sepa", "sepa_qr" or the id of a
    // banking application.
    static inline const QString payAppKey = QStringLiteral("QBPrefPayAppID");
    static inline const QString sepaMethod = QStringLiteral("sepa");
    static inline const QString sepaQrMethod = QStringLiteral("sepa_qr");
    static inline const QString iFinanceId = QStringLiteral("com.syniumsoftware.ifinance4");
    static inline const QString moneyMoneyId = QStringLiteral("com.moneymoney-app.retail");

    // The known banking applications that are installed (a desktop entry of their id), in the
    // order MoneyMoney, iFinance 4. Found once per process.
    static QStringList supportedBankingApps();
    // Forgets the list, so the next call looks again (tests set their application folders first).
    static void resetSupportedBankingApps();

    // The IBAN to pay to: the document's, else its contact's; nothing when both are empty.
    std::optional<QString> iban() const;
    void setRepresentedObject(const QVariant& object) override;
    // The IBAN placeholder and the method menu.
    void updateButtons();
    // A method was chosen in the menu: it is stored and used at once.
    void handleChange(QAction* item);
    // The pay button: pays with the rendered reason template.
    void doPayment();
    void doShowBankingHelp();

    // The entry point of every payment.
    void paymentWithReason(const std::optional<QString>& reason);
    void paymentWithSEPA(DocumentEntity* document, const std::optional<QString>& reason);
    void paymentWithSEPACode(DocumentEntity* document, const std::optional<QString>& reason);
    void paymentWithIFinance(DocumentEntity* document, const std::optional<QString>& reason, const QString& bundleId);
    void paymentViaURL(const QString& bundleId, DocumentEntity* document, const std::optional<QString>& reason);

    // The library's reason template rendered for the document ("" when it renders nothing).
    QString renderedReason(DocumentEntity* document) const;

    bool hasMenu() const { return m_hasMenu; }
    QToolButton* button() const { return m_button; }
    QToolButton* menuButton() const { return m_menuButton; }
    QWidget* dropdownView() const { return m_dropdownView; }
    QBIBANTextField* ibanField() const { return m_ibanField; }
    QMenu* menu() const { return m_menu; }
    QImage image() const { return m_image; }
    QBInfoPopover* popover() const { return m_popover; }
    // The popover's text in place of the image (why there is no code).
    QLabel* popoverMessage() const { return m_popoverMessage; }

    // --- Requests (no interface) -------------------------------------------------------------

    // Characters outside the SEPA set become blanks (composed first, so a decomposed letter
    // survives as one); nothing when only blanks are left.
    static std::optional<QString> normalizeReason(const QString& text);
    // The reason cut into pieces of 35 characters: at least four entries.
    static QStringList splitReasonInto4Lines(const std::optional<QString>& reason);
    // A name as both schemas accept it: normalised like a reason, trimmed, at most 70 characters.
    static QString sepaName(const QString& text);
    // The BIC in upper case without white space; nothing when it is empty, an error text when it
    // does not have the form of a BIC.
    static std::optional<QString> sepaBic(const QString& text, bool* valid);

    struct SepaValues {
        QString creditorName;        // the contact's title
        QString creditorIban;        // the IBAN to pay to
        QString debitorName;         // the payer, from the library settings
        QString debitorIban;
        std::optional<QString> debitorBic;
        std::optional<Decimal> gross;
        QString currency;            // the document's, else the library's, else EUR
        QString defaultCurrency;     // the library's: CHF takes the Swiss form
        std::optional<QString> reason;  // normalised
        QDateTime now;
    };
    enum class SepaProblem { None, PayerData, Iban, Amount, Template };
    // The credit-transfer file, or what keeps it from being made.
    static SepaProblem sepaXml(const SepaValues& values, QByteArray* xml);
    // The template of that name ("SEPA-Template-EU", "SEPA-Template-CH"); empty when missing.
    static QByteArray sepaTemplate(const QString& name);

    // The QR code's payload: currency, amount, recipient, bic, iban and reason.
    static Value qrPayload(const QString& currency, const std::optional<Decimal>& gross, const QString& recipient,
                           const QString& iban, const QString& renderedReason);
    // The "qrcode" script's answer for the payload: a PNG data URL, or nothing (another currency,
    // a failing script).
    static std::optional<QString> qrCodeDataUrl(const Value& payload);
    // A QR code of the bytes (byte mode, error correction M) as PNG; empty when it cannot be made.
    static QByteArray qrCodePng(const QByteArray& bytes);

    static QString iFinanceUrl(const QString& creditorName, const QString& iban, const std::optional<Decimal>& gross,
                               const std::optional<QString>& reason);
    static QString bankUrl(const QString& name, const QString& iban, const QString& grossString,
                           const std::optional<QString>& reason);
    // Opens the URL with the installed application of that id; false when it is not installed
    // or could not be started.
    static bool openUrlWithApplication(const QString& url, const QString& bundleId);

protected:
    void setupInterface(QWidget* view) override;
    void addObservers() override;
    void removeObservers() override;

private:
    void showAlert(const QString& message, const QString& informative, std::function<void()> then = {});
    void showQrPopover();
    bool m_hasMenu = false;
    QPointer<QToolButton> m_button;
    QPointer<QToolButton> m_menuButton;
    QPointer<QWidget> m_dropdownView;
    QPointer<QBIBANTextField> m_ibanField;
    QPointer<QMenu> m_menu;
    QPointer<QBInfoPopover> m_popover;
    QPointer<QLabel> m_imageView;
    QPointer<QLabel> m_popoverMessage;
    QImage m_image;
    std::vector<KeyObservation> m_observations;
    std::uint64_t m_paymentObserver = 0;
};
