#pragma once

// PDF files written byte by byte for tests and benchmarks: the objects numbered from 1 in the
// order given, with a cross-reference table and trailer that point at them exactly.

#include <QByteArray>
#include <QList>

namespace testsupport {

struct PdfTrailer {
    QByteArray version = "1.4";
    int root = 1;           // the catalogue's object number
    int info = 0;           // the document information dictionary's, 0 for none
    bool binaryMark = false;  // the comment of high bytes that marks a file as binary
};

inline QByteArray pdfFromObjects(const QList<QByteArray>& objects, const PdfTrailer& trailer = {})
{
    QByteArray pdf = "%PDF-" + trailer.version + "\n";
    if (trailer.binaryMark)
        pdf += "%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root " +
           QByteArray::number(trailer.root) + " 0 R";
    if (trailer.info)
        pdf += " /Info " + QByteArray::number(trailer.info) + " 0 R";
    pdf += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace testsupport
