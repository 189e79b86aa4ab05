#pragma once

// Installs the window's parts of the export and of its report and print service: the options
// sheet and the run behind it, the report sheet, the print dialog with its print system, the
// paper catalogue of the printers (whose paper the stamped pages use too) and the busy window of
// print documents. The application calls it once at start-up, after installExportServices().
void installExportInterface();
