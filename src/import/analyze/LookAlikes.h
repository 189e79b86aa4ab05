#pragma once

#include <QString>

// Look-alike normalisation of recognised text. Text recognition reads typographic dashes and
// quotes, exotic spaces and letters where a pattern expects plain ASCII; before a finder runs
// over recognised text, the parser replaces the look-alikes of the characters that finder
// relies on, each time on its own copy of the page text.
//
// Every look-alike is one UTF-16 code unit, as is every target, so normalising never changes the
// length of a text: a range found in the normalised copy is the same range in the original.

// Replaces, in `text`, every look-alike of `character` by `character`. The targets are the
// blank, '"', '\'', ',', '-', '.', and the digits 0, 1, 2, 4, 5, 6, 7 and 8 (letters that
// recognition reads for digits are replaced wherever they stand, also inside words). The comma
// and the point are each other's look-alike. Any other target changes nothing; a target that is
// not exactly one code unit long is reported as a failed assertion and changes nothing.
//
// The table is built once per process, on first use, from any thread.
void normalizeLike(QString& text, const QString& character);
