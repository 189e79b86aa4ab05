#pragma once

// Update checks: whether the program looks for a new version by itself, and a check now. Both
// are hidden while no update feed is configured.

#include "ui/kit/QBViewController.h"

#include <QPointer>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

class QBSettingsUpdates : public QBViewController {
    Q_OBJECT
public:
    QCheckBox* automaticChecksBox() const { return m_automatic; }
    QPushButton* checkNowButton() const { return m_checkNow; }

    Q_INVOKABLE void doCheckNow(QObject* sender = nullptr);

protected:
    void setupInterface(QWidget* view) override;
    void viewWillAppear() override;

private:
    QPointer<QCheckBox> m_automatic;
    QPointer<QPushButton> m_checkNow;
    QPointer<QLabel> m_noFeed;
};
