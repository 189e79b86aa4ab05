#pragma once

// The invisible text layer of a page: every found item's text set in Helvetica, fitted into
// the box where it was found, in text render mode 3 (neither filled nor stroked). The page
// looks unchanged, while readers search, select and copy the text at its place. In debug mode
// the layer is visible: red text over green and cyan outlined boxes.
//
// The layer is PDF content drawn over the page's own content (PdfWritePage::overlay), in the
// page's default user space, with the font resource PdfWriter::overlayFontName (Helvetica,
// WinAnsiEncoding). Characters outside that encoding are written as "?".

#include "pdf/SmartFoundPage.h"
#include "pdf/SmartPDFPage.h"

#include <QByteArray>
#include <QRectF>
#include <QStringView>

// The whole layer of the page for the drawn box: the text rotation (below) and the items, in a
// graphics state of their own; empty when the page has nothing to draw. Reads the page's
// foundPage, textRotation and debug.
QByteArray invisibleTextLayerContent(const SmartPDFPage& page, PDFDisplayBox box = PDFDisplayBox::mediaBox);

// The transform that turns the layer by `textRotation` degrees (remainder of 360, sign kept)
// about the centre of `bounds`, scaling it first by (height/width, width/height) for an odd
// quarter turn: a "cm" operator, or nothing when there is no turn.
QByteArray textRotationTransform(int textRotation, const QRectF& bounds);

// The items of `found` scaled from its size onto `bounds`, as text operators. Nothing (and no
// log line) without a size with both values above 0 or without an items list. Items without
// text, with text of white space only, or without a complete box are skipped.
QByteArray drawInvisibleText(const SmartFoundPage& found, const QRectF& bounds, bool debug);

// The width of the text in Helvetica at size 1000, as the layer writes it.
double helveticaWidth(QStringView text);
