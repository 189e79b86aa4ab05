#pragma once

// The record the document manager keeps beside each page: where the page came from (a page of
// a PDF or an image), what text was found on it, how the user turned it and which compression
// preset applies. A value: copies are independent, and a changed copy reaches the manager only
// through a replace.
//
// Rotations are degrees (clockwise for `rotation` and `originalPageRotation`) and are never
// normalised: two left turns make −180.

#include "pdf/PDFAnnotation.h"
#include "pdf/SmartFoundPage.h"
#include "pdf/SmartImage.h"
#include "pdf/SmartPDFPage.h"
#include "pdf/SmartPDFSqueezeMode.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// A new UUID as upper-case text in five groups (8-4-4-4-12).
QString newUUIDText();

class SmartPDFPageMeta {
public:
    // A record with a new id and the defaults below.
    SmartPDFPageMeta() : m_id(newUUIDText()) {}

    const QString& id() const { return m_id; }

    bool fresh = true;  // the original page has not been examined yet
    std::shared_ptr<SmartPDFPage> originalPage;
    bool originalPageHasText = false;
    int originalPageRotation = 0;
    std::optional<QList<PDFAnnotation>> originalAnnotations;
    std::optional<SmartImage> originalImage;  // a record of an image is built from the image
    std::optional<SmartFoundPage> foundPage;
    std::shared_ptr<SmartPDFSqueezeMode> squeeze;
    int rotation = 0;      // the user's turn, added to the built page's rotation
    int textRotation = 0;  // the turn of the found text's layer
    std::optional<SmartImage> thumbnailImage;

    // Examines the original page once: whether it has text (anything but white space) and its
    // rotation. The record is no longer fresh afterwards, with or without an original page.
    void updateFromOriginalPage();
    // textRotation = originalPageRotation + rotation.
    void syncTextRotation() { textRotation = originalPageRotation + rotation; }

    // The fields for diagnostics.
    Value description() const;

private:
    QString m_id;
};
