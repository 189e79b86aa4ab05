#pragma once

// Type lookups of the base framework: uniform type identifiers (the system's names for file
// types, "com.adobe.pdf", "public.image", ...) against MIME types and file name extensions.
//
// The table holds the types the application meets: documents it imports (PDF, images, HTML,
// XML, JSON, CSV, e-mail), files it writes (ZIP, XLSX, property lists) and its own library,
// import and hand-off types. Every lookup answers nothing (a null text) for a type it does not
// know. All of it may be used from any thread.

#include <QString>

class Vel {
public:
    Vel() = delete;

    // The preferred MIME type of a type identifier ("com.adobe.pdf" → "application/pdf").
    static QString mimeForUTI(const QString& uti);
    // The type identifier of a MIME type ("image/jpeg" → "public.jpeg"); aliases of a MIME type
    // are understood.
    static QString utiForMIME(const QString& mime);
    // The preferred file name extension of a type identifier, without the point.
    static QString filenameExtensionForUTI(const QString& uti);
    // The MIME type of a file, from its content and name; nothing when the path is empty.
    static QString mimeForURL(const QString& path);
    // True when the type is the other type or one of its subtypes ("public.jpeg" conforms to
    // "public.image" and "public.data"). An unknown type conforms only to itself.
    static bool uti(const QString& uti, const QString& conformsTo);
    // A new short unique text, unique across machines.
    static QString uidShort();
};
