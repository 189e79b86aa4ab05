#pragma once

#include <QString>
#include <QStringList>

class CategoryEntity;
class DocumentEntity;
class ManagedObject;
class ManagedObjectContext;
class SenderEntity;

// A document's sender, category and tags: finding or creating them by title, the smart setters
// that spread a sender or category to related documents, guessing the sender of a new document
// from earlier documents with the same layout fingerprint, and the tag list.
//
// Titles are matched ignoring case and diacritics after cleaning (white space trimmed and runs
// collapsed), on every path: "ACME  gmbh " finds "Acme GmbH".
class DocumentEntityRelations {
public:
    DocumentEntityRelations() = delete;

    // The object of the entity with the title, found in the context or made. In a private child
    // context a new object is made and saved in the parent first, so concurrent imports in
    // different children find each other's objects. Nothing for a title that cleans to nothing.
    static ManagedObject* managedObjectWithEntityName(ManagedObjectContext* context, const QString& entityName,
                                                      const QString& title, const QString& uid = QString());

    static void setSenderWithTitle(DocumentEntity* document, const QString& title);
    static void setCategoryWithTitle(DocumentEntity* document, const QString& title);
    // Sets the sender. With `updateCategory` a document without category takes the one category
    // all live documents of the sender share; with `updateOtherCandidates` the live documents
    // without sender and category that share this document's fingerprint take the sender too.
    static void setSmartSender(DocumentEntity* document, SenderEntity* sender, bool updateOtherCandidates,
                               bool updateCategory);
    // Sets the category; with `updateOtherCandidates` the sender's live documents without a
    // category take it too.
    static void setSmartCategory(DocumentEntity* document, CategoryEntity* category, bool updateOtherCandidates);
    // The sender most live documents with the same fingerprint have (the first on a tie).
    static SenderEntity* guessSender(DocumentEntity* document);

    // Links one tag per title (found or made; empty titles skipped) in place of the present ones.
    static void useTags(DocumentEntity* document, const QStringList& titles);
    static void removeAllTags(DocumentEntity* document);
    // The non-empty tag titles, sorted ignoring case, joined with ", ".
    static QString qzTagsAsCommaSeparatedString(const DocumentEntity* document);

    // Keys whose change changes qzTagsAsCommaSeparatedString.
    static QStringList keyPathsForValuesAffectingTagsString() { return {QStringLiteral("tags")}; }
};
