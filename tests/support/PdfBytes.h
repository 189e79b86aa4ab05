#pragma once

// PDF files written byte by byte for tests: the objects numbered from 1 in the order given, the
// first one the catalogue, with a cross-reference table and trailer that point at them exactly.

#include <QByteArray>
#include <QList>

namespace testsupport {

inline QByteArray pdfFromObjects(const QList<QByteArray>& objects, const QByteArray& version = "1.4")
{
    QByteArray pdf = "%PDF-" + version + "\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace testsupport
