#pragma once

// Writing an extraction result into a document: the dictionary that the value-extraction and
// e-invoice scripts answer ({"success", "info", "pdfData", ...}); only its "info" is read:
//
//   "text" text           -> content            "tax" number     -> tax (when not 0.00), and
//   "ocr" boolean or 0/1  -> ocr (else NO)      "taxRate" number -> one VAT line of the whole tax,
//   "date" whole number   -> date (day number)  "taxes" [[rate, amount], ...] -> else one line each
//   "gross" number        -> gross              "iban" text      -> the document's IBAN
//   "net" number          -> net                "currency" text  -> currencyCode (else the default)
//
// Amounts are written as two-digit decimals. A key of another type counts as missing and leaves
// its field as it was, except that `ocr` is always set and the currency always falls back to the
// library's default. VAT lines are only added. Nothing else of the document is touched (not the
// direction, sender, category, banks or title) and nothing is saved.

#include "platform/foundation/Value.h"

#include <optional>

class DocumentEntity;

// Works in the document's own context on the calling thread. Without a result, or with one
// whose "info" is not a dictionary, nothing is changed.
void importPopulateDocWithInfo(const std::optional<Value::Dictionary>& result, DocumentEntity* doc);
