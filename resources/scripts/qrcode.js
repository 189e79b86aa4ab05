// The payment QR code: the EPC credit-transfer text of a payment, drawn by the native function
// drawQRCode(text), which answers a PNG data URL.
//
// generateSwiftQR(payload) takes an object of texts: currency, amount ("12.50"), recipient, bic,
// iban and reason. It answers the data URL, or undefined for a payment the code cannot carry
// (the code is for euro only).

var EPC_MAX_BYTES = 331;

function epcUtf8Length(text) {
    var length = 0;
    for (var i = 0; i < text.length; i++) {
        var code = text.charCodeAt(i);
        if (code < 0x80) {
            length += 1;
        } else if (code < 0x800) {
            length += 2;
        } else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
            length += 4;
            i++;
        } else {
            length += 3;
        }
    }
    return length;
}

// The first `count` characters, counting a surrogate pair as one.
function epcLeft(text, count) {
    return Array.from(text).slice(0, count).join("");
}

// The lines in order; empty lines at the end are left out, as the format allows.
function epcText(name, iban, amount, reason) {
    var lines = [
        "BCD",      // service tag
        "002",      // version
        "1",        // character set: UTF-8
        "SCT",      // SEPA credit transfer
        "",         // BIC (optional within the EEA)
        name,
        iban,
        amount,
        "",         // purpose
        "",         // structured reference
        reason      // remittance text
    ];
    while (lines.length > 0 && lines[lines.length - 1] === "")
        lines.pop();
    return lines.join("\n");
}

function epcPayload(payload) {
    var text = function (value) { return value === undefined || value === null ? "" : String(value); };
    if (text(payload.currency).toUpperCase() !== "EUR")
        return undefined;
    var name = epcLeft(text(payload.recipient), 70);
    var iban = text(payload.iban).replace(/\s+/g, "").toUpperCase();
    var amountText = text(payload.amount);
    var amount = "";
    if (/^[0-9]+(\.[0-9]+)?$/.test(amountText) && Number(amountText) > 0)
        amount = "EUR" + Number(amountText).toFixed(2);
    var reason = Array.from(epcLeft(text(payload.reason), 69));
    var result = epcText(name, iban, amount, reason.join(""));
    while (epcUtf8Length(result) > EPC_MAX_BYTES && reason.length > 0) {
        reason.pop();
        result = epcText(name, iban, amount, reason.join(""));
    }
    return result;
}

function generateSwiftQR(payload) {
    var text = epcPayload(payload || {});
    if (text === undefined)
        return undefined;
    return drawQRCode(text);
}
