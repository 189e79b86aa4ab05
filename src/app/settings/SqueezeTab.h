#pragma once

// How PDF files are compressed: the preset, and the page-size limit.

#include "app/settings/BaseTab.h"

class SqueezeTab : public BaseTab {
    Q_OBJECT

protected:
    void setupInterface(QWidget* view) override;
};
