#pragma once

// The papers of the print system (CUPS, through Qt's print support): the default printer's
// default paper, the page sizes Qt knows, and each printer's supported page sizes.

#include "export/print/ZPPrintPaper.h"

class QBPrintPaperCatalogueQt : public ZPPrintPaperCatalogue {
public:
    std::optional<ZPPrintPaper> defaultPaper() const override;
    QHash<QString, ZPPrintPaper> papers() const override;
    QHash<QString, QHash<QString, ZPPrintPaper>> printers() const override;
};
