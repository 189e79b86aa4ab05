#pragma once

// Hands the import layer's finders to the model, which asks for them through QBParserServices
// (IBAN validation, the first currency or date of typed text, the layout fingerprint). Every
// program that opens a library calls this once at start-up, before the first import. It also
// installs the import controller and the tracked folders every library opened from then on gets,
// and makes the embedded scripts available.
void installImportServices();
