/*
 * Computes VAT figures from dashboard documents and guides the user through handing them to the
 * tax program. doTax checks for a program first, then for this run's acceptance of the disclaimer,
 * and then lets handOver request the figures, write the file and open it. The figures come from
 * the caller's callback; handOffForDocuments builds a dictionary of the kind that callback
 * delivers. Steps that wait for a sheet or for the figures continue in callbacks, so doTax can
 * return before the outcome is reported. The two replaceable hooks share one mutex, and the
 * acceptance flag is an atomic.
 */
#include "ui/window/QBVATHandOff.h"

#include "platform/foundation/Dates.h"
#include "platform/foundation/DesktopEntries.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBWebLinks.h"

#include <QDesktopServices>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("VATHandOff"));
    return log;
}

// Guards both hooks below. Readers copy a hook while holding it and call the copy after releasing
// it, since a hook that called its own setter under the lock would deadlock on this non-recursive
// mutex.
QMutex& hooksMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<bool()>& installedLookup()
{
    static std::function<bool()> lookup;
    return lookup;
}

std::function<bool(const QString&)>& fileOpener()
{
    static std::function<bool(const QString&)> opener;
    return opener;
}

// Starts false in each process and is not loaded from the stored default, so an acceptance from an
// earlier run does not skip the disclaimer.
std::atomic<bool>& acceptedInThisRun()
{
    static std::atomic<bool> accepted{false};
    return accepted;
}

// NaN counts as absent just as zero does, so the figure depending on it is left out instead of
// being written as a number.
bool presentNonZero(const Decimal& number)
{
    return !number.isNaN() && !number.isZero();
}

// An amount of the document's currency in the default currency, made as its normalised net is.
Decimal normalized(const Decimal& amount, const Decimal& rate)
{
    // Each amount is rounded to two places before it is summed, so a total can differ from one
    // rounded only at the end.
    return decimalNumberByRoundingToDecimalPlaces(amount * rate, 2, Decimal::RoundingMode::Plain);
}

QString number(qint64 value)
{
    return QString::number(value);
}

void showError(QWidget* window, const QString& message)
{
    QBAlert alert;
    alert.messageText = QB_LOCALIZABLE("VAT-Tax");
    alert.informativeText = message;
    alert.style = QBAlert::Style::Critical;
    alert.beginSheetModalForWindow(window, {});
}

// Passed to the alert as a function, not as a finished widget. Each call makes a new widget
// without a parent, so the receiver has to take ownership.
QWidget* disclaimerView()
{
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("disclaimerText"));
    text->setReadOnly(true);
    text->setPlainText(QBVATHandOff::disclaimerText());
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setFrameShape(QFrame::StyledPanel);
    text->document()->setDocumentMargin(5);
    text->setMinimumSize(400, 140);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    text->setAccessibleName(localize(QStringLiteral("Disclaimer of Liability")));
    return text;
}

// Stores the answer in the user defaults and, on acceptance, sets the flag for this run. Declining
// leaves the date and term of an earlier acceptance in place.
void recordAcceptance(bool accepted, const QString& term)
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    if (!accepted) {
        if (defaults)
            defaults->setBool(false, QStringLiteral("SteuerAppDisclaimerAccepted"));
        logger().info(QStringLiteral("User declined the following term: %1").arg(term));
        return;
    }
    logger().info(QStringLiteral("User accepted the following term: %1").arg(term));
    acceptedInThisRun() = true;
    // Date and term are written only when the stored answer is not already true, so accepting
    // again in a later run keeps the earlier record. After a decline has stored false, the next
    // acceptance writes both anew.
    if (defaults && !defaults->boolForKey(QStringLiteral("SteuerAppDisclaimerAccepted"))) {
        defaults->setBool(true, QStringLiteral("SteuerAppDisclaimerAccepted"));
        defaults->setObject(Value(QDateTime::currentDateTime()), QStringLiteral("SteuerAppDisclaimerAcceptedDate"));
        defaults->setObject(Value(term), QStringLiteral("SteuerAppDisclaimerAcceptedTerm"));
        defaults->synchronize();
    }
}

// Requests the figures, then writes and opens the file. Each path through the callback reports one
// outcome, and failures show an alert before they are reported.
void handOver(QWidget* window, const QBVATHandOff::Figures& figures, std::function<void(QBVATHandOff::Outcome)> done)
{
    // The figures may arrive after the window was destroyed; the QPointer is then null instead of
    // dangling.
    QPointer<QWidget> parent(window);
    figures([parent, done](Result<Value::Dictionary> handOff) {
        auto finish = [&done](QBVATHandOff::Outcome outcome) {
            if (done)
                done(outcome);
        };
        if (!handOff.ok()) {
            showError(parent, handOff.error().message);
            finish(QBVATHandOff::Outcome::Failed);
            return;
        }
        const Result<QString> path = QBVATHandOff::writeHandOff(handOff.value());
        if (!path.ok()) {
            showError(parent, localize(QStringLiteral("The VAT file could not be written: %1")).arg(path.error().message));
            finish(QBVATHandOff::Outcome::Failed);
            return;
        }
        logger().verbose(QStringLiteral("VAT hand-off written to %1").arg(path.value()));
        std::function<bool(const QString&)> open;
        {
            QMutexLocker lock(&hooksMutex());
            open = fileOpener();
        }
        // Opened means that the opener returned true. Whether the program then imported the file
        // is not known here.
        const bool opened = open ? open(path.value()) : QDesktopServices::openUrl(QUrl::fromLocalFile(path.value()));
        if (!opened) {
            showError(parent, localize(QStringLiteral("The VAT file could not be opened with the tax program.")));
            finish(QBVATHandOff::Outcome::Failed);
            return;
        }
        finish(QBVATHandOff::Outcome::Opened);
    });
}

// Whether a desktop entry other than `own` handles the type.
bool otherHandlerInstalled(const QString& type, const QString& own)
{
    // With no entries, or only our own, the result is false.
    const QList<DesktopEntry> entries = DesktopEntries::applicationsForMimeType(type);
    return std::any_of(entries.cbegin(), entries.cend(), [&own](const DesktopEntry& entry) { return entry.id != own; });
}

}  // namespace

bool QBVATHandOff::isSteuererklaerungInstalled()
{
    std::function<bool()> lookup;
    {
        QMutexLocker lock(&hooksMutex());
        lookup = installedLookup();
    }
    // An installed hook decides alone; the desktop entries are not consulted then.
    if (lookup)
        return lookup();
    return otherHandlerInstalled(mimeType, ownDesktopEntry);
}

void QBVATHandOff::setInstalledLookup(std::function<bool()> lookup)
{
    QMutexLocker lock(&hooksMutex());
    installedLookup() = std::move(lookup);
}

void QBVATHandOff::setFileOpener(std::function<bool(const QString&)> opener)
{
    QMutexLocker lock(&hooksMutex());
    fileOpener() = std::move(opener);
}

QString QBVATHandOff::formatDecimalNumber(const std::optional<Decimal>& number)
{
    // NaN is written like a missing number.
    if (!number || number->isNaN())
        return QStringLiteral("0,00");
    return stringValueWithComma(*number);
}

// Works in two passes. The first finds the date range and counts receipts without a rate, so that
// a missing rate ends the call before anything is summed; the second adds up the figures.
Result<Value::Dictionary> QBVATHandOff::handOffForDocuments(const QList<QBDashboardDocument>& documents,
                                                           bool paymentDateSignificant)
{
    QDateTime minDate;
    QDateTime maxDate;
    qsizetype withoutRate = 0;
    for (const QBDashboardDocument& d : documents) {
        // The payment date counts only when it is asked for and valid; otherwise the document's
        // own date is used.
        const QDateTime date = paymentDateSignificant && d.paymentDate.isValid() ? d.paymentDate : d.date;
        if (date.isValid()) {
            if (!minDate.isValid() || date < minDate)
                minDate = date;
            if (!maxDate.isValid() || date > maxDate)
                maxDate = date;
        }
        if (d.receipt && !d.rate)
            ++withoutRate;
    }
    if (withoutRate > 0)
        return Error::withMessage(
            localize(QStringLiteral("%1 documents in another currency have no exchange rate yet, so their VAT cannot be reported. Please try again once their rates are known."))
                .arg(withoutRate));

    // Year and period.
    const QDate first = minDate.toLocalTime().date();
    // Both dates are taken in local time, so a moment near midnight falls into the user's month.
    // Without a valid date both are invalid and the period stays empty.
    const QDate last = maxDate.toLocalTime().date();
    QString period = QString(QLatin1String(""));
    // One month gives its number, and several months of one quarter give 41 to 44. February to
    // March gives 41 + 2 / 3 = 41, and October to December gives 41 + 11 / 3 = 44. A range across
    // quarters or years leaves the period empty.
    if (first.isValid() && last.isValid() && first.year() == last.year()) {
        if (first.month() == last.month())
            period = number(last.month());
        else if ((first.month() - 1) / 3 == (last.month() - 1) / 3)
            period = number(41 + (last.month() - 1) / 3);
    }

    // Figures, in the default currency.
    Decimal tax19;
    Decimal tax7;
    Decimal net19;
    Decimal net7;
    Decimal rate19Sum;
    Decimal rate7Sum;
    Decimal creditNet;
    Decimal creditTax;
    Decimal debitTax;
    QStringList amounts19;
    QStringList amounts7;
    for (const QBDashboardDocument& d : documents) {
        // A receipt without a rate has already ended the call above, so the rate can be
        // dereferenced below.
        if (!d.receipt || !d.rate)
            continue;
        // Receipts that are not credits add only their total tax, which becomes key 66; their tax
        // values are not split by percent.
        if (!d.credit) {
            if (d.taxNormalized)
                debitTax += *d.taxNormalized;
            continue;
        }
        if (d.netNormalized)
            creditNet += *d.netNormalized;
        if (d.taxNormalized)
            creditTax += *d.taxNormalized;
        for (const QBDashboardTaxValue& value : d.taxValues) {
            if (!value.percent || !value.amount || value.amount->isNaN())
                continue;
            // Tax values are in the document's currency and are converted here, while the
            // normalised totals above are added as they come.
            const Decimal amount = d.inDefaultCurrency ? *value.amount : normalized(*value.amount, *d.rate);
            // Amounts at other percentages enter neither sum. Whatever part of the credit totals
            // they account for stays in the remainders under keys 35 and 36.
            if (*value.percent == Decimal(19)) {
                rate19Sum += amount;
                amounts19.append(amount.toString());
            } else if (*value.percent == Decimal(7)) {
                rate7Sum += amount;
                amounts7.append(amount.toString());
            }
        }
    }
    logger().verbose(QStringLiteral("VAT 19 %: (%1)").arg(amounts19.join(QStringLiteral(", "))));
    logger().verbose(QStringLiteral("VAT 7 %: (%1)").arg(amounts7.join(QStringLiteral(", "))));

    Value::Dictionary figures;
    if (presentNonZero(rate19Sum)) {
        tax19 = rate19Sum;
        // The net is derived from the summed tax, not from the documents' nets. A tax of 19.10 at
        // 19 percent gives about 100.53, so key 81 becomes 100. If the net is NaN the key is left
        // out, but tax19 is already set and is still subtracted for key 36.
        const Decimal n = netFromTaxWithRate(rate19Sum, Decimal(19));
        if (!n.isNaN()) {
            net19 = n.rounded(0, Decimal::RoundingMode::Down);
            figures.insert(QStringLiteral("81"), net19.toString());
        }
    }
    if (presentNonZero(rate7Sum)) {
        tax7 = rate7Sum;
        const Decimal n = netFromTaxWithRate(rate7Sum, Decimal(7));
        if (!n.isNaN()) {
            net7 = n.rounded(0, Decimal::RoundingMode::Down);
            figures.insert(QStringLiteral("86"), net7.toString());
        }
    }
    // Keys 35 and 36 hold what the two rates leave of the credit totals. The fractions cut from
    // net19 and net7 stay in this remainder: a single credit of net 100.53 with tax 19.10 leaves
    // 0.53, which is rounded down to 0.
    if (presentNonZero(creditNet))
        figures.insert(QStringLiteral("35"), (creditNet - net7 - net19).rounded(0, Decimal::RoundingMode::Down).toString());
    if (presentNonZero(creditTax))
        figures.insert(QStringLiteral("36"), formatDecimalNumber(creditTax - tax7 - tax19));
    // Written even when there is no debit tax, unlike the four keys above. Keys 36 and 66 use a
    // decimal comma, while 81, 86 and 35 are whole numbers.
    figures.insert(QStringLiteral("66"), formatDecimalNumber(debitTax));

    const Value::Dictionary declaration{
        {QStringLiteral("Berichtigung"), false},
        {QStringLiteral("Kennziffern"), figures},
        {QStringLiteral("Veranlagungsjahr"), number(yearOfCommonEra(maxDate))},
        {QStringLiteral("Voranmeldungszeitraum"), period},
    };
    return Value::Dictionary{{QStringLiteral("Ersteller"), QStringLiteral("Billvane")},
                             {QStringLiteral("UStVA"), declaration}};
}

Result<QString> QBVATHandOff::writeHandOff(const Value::Dictionary& handOff)
{
    const QString path = qbPrivateTempFolderFileNameWithSuffix(fileSuffix);
    // An empty path is how the helper's failure shows; it is turned into an error before anything
    // is written.
    if (path.isEmpty())
        return Error::withMessage(localize(QStringLiteral("The temporary folder is not available.")));
    const Result<void> written = writePlistFile(path, Value(handOff));
    if (!written.ok())
        return written.error();
    return path;
}

void QBVATHandOff::doTax(QWidget* window, Figures figures, std::function<void(Outcome)> done)
{
    velAssertMain();
    QPointer<QWidget> parent(window);
    // Tested before the disclaimer, so nobody is asked to accept terms for a hand-off that cannot
    // take place.
    if (!isSteuererklaerungInstalled()) {
        QBAlert alert;
        alert.messageText = QB_LOCALIZABLE("VAT-Tax");
        // Two texts, so that each has one entry in the tables.
        alert.informativeText = localize(QStringLiteral(
                                    "Billvane supports German VAT registration through the third party app Steuerklärung.app.")) +
                                QStringLiteral("\n\n") + localize(QStringLiteral("Open product homepage?"));
        alert.buttons = {QB_LOCALIZABLE("OK"), QB_LOCALIZABLE("Cancel")};
        alert.style = QBAlert::Style::Informational;
        alert.beginSheetModalForWindow(parent, [done](int response) {
            // Either button ends in NotInstalled, whether or not the homepage was opened. A
            // homepage setting that is missing or blank is only logged.
            if (response == QBAlert::firstButtonReturn) {
                const QString homepage = QBUserDefaults::standard()
                                             ? QBUserDefaults::standard()->stringForKey(homepageKey).trimmed()
                                             : QString();
                if (homepage.isEmpty())
                    logger().info(QStringLiteral("No homepage of the tax program is set"));
                else
                    QBWebLinks::qzOpenUrl(QUrl(homepage));
            }
            if (done)
                done(Outcome::NotInstalled);
        });
        return;
    }
    // Once accepted, later hand-offs of this run go straight to the figures.
    if (acceptedInThisRun()) {
        handOver(parent, figures, std::move(done));
        return;
    }
    QBAlert alert;
    alert.messageText = QB_LOCALIZABLE("Disclaimer of Liability");
    alert.style = QBAlert::Style::Warning;
    alert.buttons = {QB_LOCALIZABLE("Accept"), QB_LOCALIZABLE("Decline")};
    alert.accessoryView = disclaimerView;
    // Taken before the sheet opens and carried into the callback, so the answer is logged with
    // this wording and an acceptance can be stored with it.
    const QString term = disclaimerText();
    alert.beginSheetModalForWindow(parent, [parent, figures, done, term](int response) {
        const bool accepted = response == QBAlert::firstButtonReturn;
        recordAcceptance(accepted, term);
        // The figures are requested only after acceptance, so declining costs no calculation and
        // writes no file.
        if (!accepted) {
            if (done)
                done(Outcome::Declined);
            return;
        }
        handOver(parent, figures, done);
    });
}

bool QBVATHandOff::disclaimerAcceptedInThisRun()
{
    return acceptedInThisRun();
}

void QBVATHandOff::setDisclaimerAcceptedInThisRun(bool accepted)
{
    // Changes the flag in memory only; the stored answer, date and term stay as they are. Setting
    // true makes doTax skip the disclaimer.
    acceptedInThisRun() = accepted;
}

QString QBVATHandOff::disclaimerText()
{
    // recordAcceptance stores this translated text, so the record holds the term in the language
    // of the user.
    return localize(QStringLiteral(
        "Billvane is trying its best to create reasonable values for the tax report. But it cannot be made responsible for the correctness and completeness of data! In any case you have to verify and complete the data personally again. For open questions please contact your accountant."));
}
