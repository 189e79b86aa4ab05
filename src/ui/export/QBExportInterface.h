#pragma once

// Installs the window's parts of the export's report and print service: the report sheet, the
// print dialog with its print system, the paper catalogue of the printers and the busy window
// of print documents. The application calls it once at start-up, after installExportServices().
void installExportInterface();
