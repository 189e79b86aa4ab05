#pragma once

// Hands the import layer's finders to the model, which asks for them through QBParserServices
// (IBAN validation, the first currency or date of typed text, the layout fingerprint). Every
// program that opens a library calls this once at start-up, before the first import.
void installImportServices();
