#pragma once

#include "ui/kit/QBInterfaceKeys.h"

#include <QLabel>

// A passive label: clicks go through it to what lies behind. Interface-file keys "shadow" or
// "raised" (true) give it a raised frame.
class QBLabel : public QLabel {
    Q_OBJECT
public:
    explicit QBLabel(QWidget* parent = nullptr);
    explicit QBLabel(const QString& text, QWidget* parent = nullptr);

    bool isRaised() const { return m_raised; }

protected:
    bool event(QEvent* event) override;

private:
    bool m_raised = false;
};
