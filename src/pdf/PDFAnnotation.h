#pragma once

#include "platform/pdf/PdfWriter.h"

#include <QString>

// An annotation of a PDF page (a link, a note, a form field), kept by reference to the file it
// comes from. Adding it to another page writes a copy of it there.
class PDFAnnotation {
public:
    PDFAnnotation() = default;
    explicit PDFAnnotation(PdfAnnotation annotation) : m_annotation(std::move(annotation)) {}

    // "Link", "Text", "Widget", ...
    const QString& type() const { return m_annotation.ref.subtype; }
    const PdfAnnotation& reference() const { return m_annotation; }

    bool operator==(const PDFAnnotation& other) const
    {
        return m_annotation.file == other.m_annotation.file
               && m_annotation.ref.objectId == other.m_annotation.ref.objectId
               && m_annotation.ref.generation == other.m_annotation.ref.generation;
    }

private:
    PdfAnnotation m_annotation;
};
