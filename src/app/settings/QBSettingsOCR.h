#pragma once

// The text-recognition settings pane (not listed in the settings): it tells where recognition
// is set up.

#include "ui/kit/QBViewController.h"

class QBSettingsOCR : public QBViewController {
    Q_OBJECT

protected:
    void setupInterface(QWidget* view) override;
};
