#pragma once

#include "ui/kit/QBInterfaceKeys.h"

#include <QMenu>

// A menu that translates its title and items itself when its interface file asks for it: the
// dynamic property "localize" (bool), or "localizeprefix"/"prefix" (text; turns "localize" on).
// It translates once, before it first shows, when its items are all there.
class QBMenu : public QMenu {
    Q_OBJECT

public:
    explicit QBMenu(QWidget* parent = nullptr);
    explicit QBMenu(const QString& title, QWidget* parent = nullptr);

    bool localizeFlag() const { return m_localize; }
    const QString& localizePrefix() const { return m_localizePrefix; }

protected:
    bool event(QEvent* event) override;

private:
    void setUp();
    bool m_localize = false;
    bool m_localized = false;
    QString m_localizePrefix;
};
