#pragma once

// What the import does by itself: text recognition of scans, the currency found in the text,
// whole numbers as amounts, and how many pages are read.

#include "app/settings/BaseTab.h"

class ActionsTab : public BaseTab {
    Q_OBJECT

protected:
    void setupInterface(QWidget* view) override;
};
