#pragma once

// The general preferences: the sidebar, the window title, the date order, the significant date,
// what the badges count and what the dashboard sums.

#include "app/settings/BaseTab.h"

class GeneralTab : public BaseTab {
    Q_OBJECT

protected:
    void setupInterface(QWidget* view) override;
};
