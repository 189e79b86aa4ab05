#pragma once

// The German VAT hand-off: the figures of a VAT pre-declaration for the dashboard's documents,
// written as a property list ending in ".steuerimport" into the private temporary folder and
// opened with the desktop's opener, so that the tax program registered for
// "application/x-steuerimport" imports it. Before the first hand-off of each run the user accepts
// a disclaimer; without a tax program the only offer is its homepage (the user default
// "SteuerAppHomepageURL").
//
// Amounts are in the library's default currency: a document in another currency counts at its own
// exchange rate, and the hand-off stops when a document's rate is not known. A file that cannot be
// written or opened is reported to the user.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"
#include "ui/window/QBDashboardModel.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

class QBVATHandOff {
public:
    QBVATHandOff() = delete;

    static inline const QString mimeType = QStringLiteral("application/x-steuerimport");
    static inline const QString fileSuffix = QStringLiteral("steuerimport");
    static inline const QString homepageKey = QStringLiteral("SteuerAppHomepageURL");
    // Our own desktop entry, which declares the type but imports nothing.
    static inline const QString ownDesktopEntry = QStringLiteral("de.tavrolin.Vanteo");

    // Whether a desktop entry other than ours handles the hand-off type.
    static bool isSteuererklaerungInstalled();
    // Tests answer it themselves; an empty lookup puts the desktop entries back.
    static void setInstalledLookup(std::function<bool()> lookup);
    // What opens the written file; an empty opener puts the desktop's back.
    static void setFileOpener(std::function<bool(const QString& path)> opener);

    // The amount with a decimal comma ("1234,56"); "0,00" for nothing.
    static QString formatDecimalNumber(const std::optional<Decimal>& number);

    // The hand-off's property list for the documents (receipts and plain documents; plain ones add
    // nothing), their tax values included. Fails, naming how many, when documents in another
    // currency have no exchange rate.
    static Result<Value::Dictionary> handOffForDocuments(const QList<QBDashboardDocument>& documents,
                                                        bool paymentDateSignificant);
    // Writes the list atomically to a new file of the private temporary folder; its path.
    static Result<QString> writeHandOff(const Value::Dictionary& handOff);

    // The figures arrive through `figures`, which answers on the main thread.
    using FiguresCompletion = std::function<void(Result<Value::Dictionary>)>;
    using Figures = std::function<void(FiguresCompletion)>;
    enum class Outcome { NotInstalled, Declined, Failed, Opened };
    // The whole hand-off on the window (main thread): the homepage offer or the disclaimer, the
    // figures, the file and its opening; errors are shown in an alert. `done` hears the outcome.
    static void doTax(QWidget* window, Figures figures, std::function<void(Outcome)> done = {});

    // Whether the disclaimer was accepted in this run; tests start a new "run" with false.
    static bool disclaimerAcceptedInThisRun();
    static void setDisclaimerAcceptedInThisRun(bool accepted);

    // The disclaimer's text as shown (translated).
    static QString disclaimerText();
};
