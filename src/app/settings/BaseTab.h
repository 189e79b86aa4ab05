#pragma once

// The base of the preference tabs: a view controller whose controls edit user defaults through
// the shared defaults controller.

#include "ui/kit/QBViewController.h"

class QBoxLayout;
#include <QCheckBox>
class QWidget;

class BaseTab : public QBViewController {
    Q_OBJECT

protected:
    // A check box for a boolean user default, added to the layout.
    static QCheckBox* addDefaultsCheckBox(QBoxLayout* layout, QWidget* parent, const QString& title, const QString& key);
    // A column layout with the tabs' margins on the view.
    static QBoxLayout* columnOn(QWidget* view);
};
