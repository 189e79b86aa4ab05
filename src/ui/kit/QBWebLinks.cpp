/*
 * Shows or hides a help button according to the help address, once when bound and again whenever
 * the observed setting changes.
 */
#include "ui/kit/QBWebLinks.h"

#include "platform/foundation/QBUserDefaults.h"

#include <QAbstractButton>
#include <QPointer>

#include <memory>

void QBWebLinks::bindHelpButton(QAbstractButton* button)
{
    if (!button)
        return;
    QPointer<QAbstractButton> guarded = button;
    const auto update = [guarded] {
        if (guarded)
            guarded->setVisible(!helpBase().isEmpty());
    };
    update();
    // The observation lives as long as the button.
    auto observation = std::make_shared<QBUserDefaults::Observation>(
        QBUserDefaults::standard()->observeKey(helpBaseKey, update));
    // The connection's copy of the shared pointer keeps the observation alive after this function
    // returns.
    QObject::connect(button, &QObject::destroyed, [observation] { observation->reset(); });
}
