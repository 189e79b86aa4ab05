#pragma once

#include <QString>
#include <QStringList>

class DocumentEntity;

// The content fingerprint of a document: a short text made from the first two significant
// lines of its recognised text, which usually carry the sender's name and address. Documents
// with equal fingerprints are taken to come from the same sender; the fingerprint is stored with
// the document and synced, so every machine must make the same one from the same text.
//
// A line counts when, with everything but ASCII letters and white space removed, it keeps a word
// of three letters or more and does not begin with "rechnung", "invoice", "order" or
// "bestelln". Letters beyond ASCII are removed, not transliterated ("Müller" gives "mller").
//
// Both functions are free of state apart from a compiled expression built once; they may run on
// any thread.
class QBClassifier {
public:
    // Empty, or the one text of the first two significant lines of `content` joined by a blank
    // (the one significant line followed by a blank when there is only one).
    static QStringList tokensForPosition(const QString& content);

    // The fingerprint of `content`: the first 12 characters of its tokens, or the empty text when
    // they are shorter than 9 characters or there are none.
    static QString tokenStringForPosition(const QString& content);

    // The same for a document's recognised text (`content`); read on the document's context
    // thread. No document has no tokens and the empty fingerprint.
    static QStringList tokensForPosition(const DocumentEntity* document);
    static QString tokenStringForPosition(const DocumentEntity* document);
};
