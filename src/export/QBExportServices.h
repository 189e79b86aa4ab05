#pragma once

// Hands the export layer's token templates to the library: its default templates, the reference
// template that continues a numbering, the rendering of reference numbers, and the documents' export
// file names (the API objects' "exportFileName"), and the library's report and print service
// (QBReport), whose sheet and print dialog the window installs. Every program that
// opens a library calls this once at start-up.
void installExportServices();
