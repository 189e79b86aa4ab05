#pragma once

// Which fields the library window shows: one check box per inspector pane and source-list
// section, each a user default; a change tells the views a moment later.

#include "ui/kit/QBViewController.h"

#include <QStringList>

class QBSettingsFields : public QBViewController {
    Q_OBJECT
public:
    // The field flags, in the pane's order.
    static const QStringList& keys();

    Q_INVOKABLE void doUpdateView(QObject* sender = nullptr);

    // How long after a change the views are told.
    static constexpr int updateDelayMs = 250;

protected:
    void setupInterface(QWidget* view) override;
};
