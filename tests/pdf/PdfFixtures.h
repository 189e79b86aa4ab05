#pragma once

// Small PDF files written byte by byte, so every test knows exactly where its text stands.
//
// Every page has these resources:
//   /F1  Helvetica, WinAnsiEncoding, no ToUnicode map (the text comes from the encoding)
//   /F2  Helvetica with a ToUnicode map: codes read as themselves, except "#" which reads
//        as "€", "$" as the two letters "fi" and "~" as U+1F600 (two UTF-16 units)
//   /F3  Courier without an encoding
//   /Im1 a 4 × 2 RGB image
// Text drawn with text() stands with its baseline at (x, y); Helvetica's box then reaches from
// y − 0.207·size to y + 0.718·size, and its width is helveticaWidth().

#include "support/PdfBytes.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace fixtures {

struct Page {
    QByteArray mediaBox = "0 0 595 842";
    QByteArray cropBox = {};  // none when empty
    int rotate = 0;      // no /Rotate when 0
    QByteArray content = {};
    // Annotation dictionaries (their inner text), each written as an object of its own.
    QList<QByteArray> annotations = {};
};

struct Options {
    // The inner text of the information dictionary ("/Author (A) /Creator (B)"); none when
    // empty.
    QByteArray info = {};
    // Put the media box of the first page on the page tree, so pages inherit it.
    bool inheritMediaBox = false;
    // One embedded file of this name and content, when a name is given.
    QByteArray attachmentName = {};
    QByteArray attachmentContent = {};
};

inline QByteArray number(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 3);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

// "BT /F1 12 Tf x y Td (text) Tj ET"; the text is escaped for a PDF string.
inline QByteArray text(double x, double y, const QByteArray& string, const QByteArray& font = "F1", double size = 12)
{
    QByteArray escaped;
    for (char c : string) {
        if (c == '(' || c == ')' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "BT /" + font + " " + number(size) + " Tf " + number(x) + " " + number(y) + " Td (" + escaped
           + ") Tj ET\n";
}

// The advance of a Helvetica text of printable ASCII at the size.
inline double helveticaWidth(const QByteArray& string, double size = 12)
{
    static const int widths[95] = {
        278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // space .. /
        556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 0 .. ?
        1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ .. O
        667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P .. _
        333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // ` .. o
        556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};       // p .. ~
    double total = 0;
    for (char c : string)
        if (c >= 32 && c < 127)
            total += widths[c - 32];
    return total * size / 1000.0;
}

inline constexpr double helveticaAscent = 0.718;
inline constexpr double helveticaDescent = 0.207;

class Builder {
public:
    int add(const QByteArray& body)
    {
        m_objects.append(body);
        return static_cast<int>(m_objects.size());
    }
    void set(int number, const QByteArray& body) { m_objects[number - 1] = body; }

    static QByteArray stream(const QByteArray& dict, const QByteArray& data)
    {
        return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
               + "\nendstream";
    }

    QByteArray build(int root, int info) const
    {
        return testsupport::pdfFromObjects(m_objects, {"1.4", root, info, true});
    }

private:
    QList<QByteArray> m_objects;
};

inline QByteArray pdf(const QList<Page>& pages, const Options& options = {})
{
    Builder b;
    const int catalog = b.add({});
    const int tree = b.add({});
    const int f1 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                            "/CMapName /Fixture-UCS def\n/CMapType 2 def\n"
                            "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
                            "2 beginbfrange\n<20> <22> <0020>\n<25> <7D> <0025>\nendbfrange\n"
                            "3 beginbfchar\n<23> <20AC>\n<24> <00660069>\n<7E> <D83DDE00>\nendbfchar\n"
                            "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    const int toUnicode = b.add(Builder::stream("", cmap));
    const int f2 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode "
                         + QByteArray::number(toUnicode) + " 0 R >>");
    const int f3 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    const QByteArray pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff"
                            "\x00\x00\x00\x80\x80\x80\xff\xff\x00\x00\xff\xff",
                            24);
    const int image
        = b.add(Builder::stream("/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8",
                                pixels));
    const QByteArray resources = "<< /Font << /F1 " + QByteArray::number(f1) + " 0 R /F2 " + QByteArray::number(f2)
                                 + " 0 R /F3 " + QByteArray::number(f3) + " 0 R >> /XObject << /Im1 "
                                 + QByteArray::number(image) + " 0 R >> >>";
    QByteArray kids;
    for (const Page& page : pages) {
        const int content = b.add(Builder::stream("", page.content));
        const int pageObject = b.add({});
        QByteArray annots;
        for (const QByteArray& annotation : page.annotations)
            annots += QByteArray::number(b.add("<< " + annotation + " /P " + QByteArray::number(pageObject)
                                               + " 0 R >>"))
                      + " 0 R ";
        QByteArray dict = "<< /Type /Page /Parent " + QByteArray::number(tree) + " 0 R ";
        if (!options.inheritMediaBox)
            dict += "/MediaBox [" + page.mediaBox + "] ";
        if (!page.cropBox.isEmpty())
            dict += "/CropBox [" + page.cropBox + "] ";
        if (page.rotate != 0)
            dict += "/Rotate " + QByteArray::number(page.rotate) + " ";
        if (!annots.isEmpty())
            dict += "/Annots [" + annots + "] ";
        dict += "/Resources " + resources + " /Contents " + QByteArray::number(content) + " 0 R >>";
        b.set(pageObject, dict);
        kids += QByteArray::number(pageObject) + " 0 R ";
    }
    QByteArray treeDict = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size());
    if (options.inheritMediaBox && !pages.isEmpty())
        treeDict += " /MediaBox [" + pages.first().mediaBox + "]";
    b.set(tree, treeDict + " >>");
    QByteArray catalogDict = "<< /Type /Catalog /Pages " + QByteArray::number(tree) + " 0 R";
    if (!options.attachmentName.isEmpty()) {
        const int file = b.add(Builder::stream("/Type /EmbeddedFile", options.attachmentContent));
        const int fileSpecification = b.add("<< /Type /Filespec /F (" + options.attachmentName + ") /UF (" + options.attachmentName
                               + ") /EF << /F " + QByteArray::number(file) + " 0 R >> >>");
        catalogDict += " /Names << /EmbeddedFiles << /Names [(" + options.attachmentName + ") "
                       + QByteArray::number(fileSpecification) + " 0 R] >> >>";
    }
    b.set(catalog, catalogDict + " >>");
    const int info = options.info.isEmpty() ? 0 : b.add("<< " + options.info + " >>");
    return b.build(catalog, info);
}

// A page of text lines, one per entry, 20 points apart from the top (baseline 800).
inline Page textPage(const QList<QByteArray>& lines, const QByteArray& font = "F1")
{
    Page page;
    double y = 800;
    for (const QByteArray& line : lines) {
        page.content += text(72, y, line, font);
        y -= 20;
    }
    return page;
}

// The output of a tool of the system (pdftotext, qpdf), run on the bytes; nothing when it does
// not run or fails.
inline std::optional<QByteArray> runTool(const QString& program, QStringList arguments, const QByteArray& pdfData,
                                         int* exitCode = nullptr)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdfData) != pdfData.size())
        return std::nullopt;
    file.close();
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("{in}"), input).replace(QStringLiteral("{dir}"), dir.path());
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return std::nullopt;
    if (exitCode)
        *exitCode = process.exitCode();
    if (process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.readAllStandardOutput() + process.readAllStandardError();
}

// `qpdf --check` accepts the data (exit code 0, or 3 for warnings only is refused as well).
inline bool qpdfAccepts(const QByteArray& pdfData, QByteArray* report = nullptr)
{
    int code = -1;
    const std::optional<QByteArray> out = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), QStringLiteral("{in}")},
                                                  pdfData, &code);
    if (report && out)
        *report = *out;
    return out && code == 0;
}

// The text pdftotext reads from the data.
inline std::optional<QString> pdftotext(const QByteArray& pdfData)
{
    int code = -1;
    const std::optional<QByteArray> out = runTool(QStringLiteral("pdftotext"),
                                                  {QStringLiteral("-q"), QStringLiteral("{in}"), QStringLiteral("-")},
                                                  pdfData, &code);
    if (!out || code != 0)
        return std::nullopt;
    return QString::fromUtf8(*out);
}

// The bytes after a qpdf run over them ("--encrypt", "u", "o", "256", "--", ...); the output
// file is named by "{out}".
inline std::optional<QByteArray> qpdfTransform(QStringList arguments, const QByteArray& pdfData)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("output.pdf"));
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("{out}"), output);
    int code = -1;
    if (!runTool(QStringLiteral("qpdf"), arguments, pdfData, &code) || (code != 0 && code != 3))
        return std::nullopt;
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

}  // namespace fixtures
