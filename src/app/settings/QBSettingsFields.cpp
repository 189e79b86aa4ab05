/*
 * Builds a column of check boxes, each bound by its key to a shared user default, so the binding
 * carries the state and no code here reads or writes it. A click also runs doUpdateView, which
 * posts the view-update notification after updateDelayMs. Keys and titles are two lists matched by
 * position only.
 */
#include "app/settings/QBSettingsFields.h"

#include "app/shell/AppSharedUserDefaultsController.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/kit/QBLocalize.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

const QStringList& QBSettingsFields::keys()
{
    static const QStringList list{QStringLiteral("showReference"), QStringLiteral("showTitle"),
                                  QStringLiteral("showSender"),    QStringLiteral("showCategory"),
                                  QStringLiteral("showTags"),      QStringLiteral("showTax"),
                                  QStringLiteral("showNotes"),     QStringLiteral("showPayment"),
                                  QStringLiteral("showBank")};
    return list;
}

void QBSettingsFields::setupInterface(QWidget* view)
{
    view->resize(460, 380);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);
    auto* intro = new QLabel(QB_LOCALIZABLE("The library window shows these fields:"), view);
    intro->setWordWrap(true);
    column->addWidget(intro);
    // Pairs with keys() by index: titles.at(5), "VAT", labels the box for showTax. A key without a
    // title would make titles.at(i) run out of range, and reordering one list alone would put a
    // label on the wrong flag.
    const QStringList titles{QB_LOCALIZABLE("Reference number"), QB_LOCALIZABLE("Title"),
                             QB_LOCALIZABLE("Contact"),          QB_LOCALIZABLE("Category"),
                             QB_LOCALIZABLE("Tags"),             QB_LOCALIZABLE("VAT"),
                             QB_LOCALIZABLE("Notes"),            QB_LOCALIZABLE("Payment"),
                             QB_LOCALIZABLE("Bank")};
    AppSharedUserDefaultsController* defaults = AppSharedUserDefaultsController::shared();
    for (qsizetype i = 0; i < keys().size(); ++i) {
        auto* box = new QCheckBox(titles.at(i), view);
        box->setObjectName(keys().at(i));
        defaults->bind(box, QStringLiteral("value"), keys().at(i));
        connect(box, &QCheckBox::clicked, this, [this] { doUpdateView(); });
        column->addWidget(box);
    }
    column->addStretch(1);
}

void QBSettingsFields::doUpdateView(QObject* sender)
{
    Q_UNUSED(sender);
    // The context is the application object and the lambda captures nothing, so the notification
    // still goes out if the pane is destroyed within the delay. Three quick clicks post three
    // times.
    QTimer::singleShot(updateDelayMs, QCoreApplication::instance(), [] {
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateView"));
    });
}
