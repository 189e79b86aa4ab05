#pragma once

#include "export/print/ZPPrintDocument.h"
#include "export/print/ZPPrintDocumentSection.h"
#include "export/print/ZPPrintDocumentView.h"
#include "export/print/ZPPrintPageView.h"
#include "export/print/ZPPrintPaper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// A section whose answers a test sets, recording the rows it was told about.
class ScriptedSection : public ZPPrintDocumentSection {
public:
    std::optional<Value::Dictionary> header;
    std::function<std::optional<double>(ZPPrintRowView&)> height;
    std::function<bool(const Value::Dictionary&)> breakAfter;
    std::function<bool(const Value::Dictionary&)> breakBefore;
    QList<int> rejected;  // the `index` of each dropped row
    QList<int> added;
    int pagesAdded = 0;

    std::optional<Value::Dictionary> headersForPageIndex(ZPPrintDocument&, int) override { return header; }
    std::optional<double> heightForRowView(ZPPrintDocument&, ZPPrintRowView& row) override
    {
        return height ? height(row) : std::nullopt;
    }
    bool shouldInsertPageBreakAfterValues(ZPPrintDocument&, const Value::Dictionary& v, ZPPrintPageView&) override
    {
        return breakAfter && breakAfter(v);
    }
    bool shouldInsertPageBreakBeforeValues(ZPPrintDocument&, const Value::Dictionary& v, ZPPrintPageView&) override
    {
        return breakBefore && breakBefore(v);
    }
    void didRejectRowView(ZPPrintDocument&, ZPPrintRowView& row) override { rejected.append(row.index); }
    void didAddRowView(ZPPrintDocument&, ZPPrintRowView& row) override { added.append(row.index); }
    void didAddPageView(ZPPrintDocument&, ZPPrintPageView&) override { ++pagesAdded; }
};

inline Value::Dictionary row(std::initializer_list<std::pair<const char*, Value>> values)
{
    Value::Dictionary d;
    for (const auto& [key, value] : values)
        d.insert(QString::fromUtf8(key), value);
    return d;
}

// Runs the event loop until the condition holds; a loaded machine gets seconds.
inline bool waitFor(const std::function<bool()>& condition, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Renders the document to its end.
inline ZPPrintDocumentView* renderFully(ZPPrintDocument& document)
{
    ZPPrintDocumentView* view = document.documentView();
    EXPECT_TRUE(waitFor([&] { return view->isCompleted(); }));
    return view;
}

// The output of a tool of poppler-utils or qpdf; nothing when it cannot run.
inline std::optional<QString> runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return std::nullopt;
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// The text of each page of a PDF, through pdftotext.
inline QStringList pdfPageTexts(const QString& file)
{
    const std::optional<QString> text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    if (!text)
        return {};
    QStringList pages = text->split(QChar(0x0C));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

inline int pdfPageCount(const QString& file)
{
    const std::optional<QString> info = runTool(QStringLiteral("pdfinfo"), {file});
    if (!info)
        return -1;
    for (const QString& line : info->split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    }
    return -1;
}

// Installs the fixed paper catalogue (A4 default) for the test's life.
class FixedPapers {
public:
    FixedPapers() { ZPPrintPaperCatalogue::install(std::make_shared<ZPPrintFixedPaperCatalogue>()); }
    ~FixedPapers() { ZPPrintPaperCatalogue::install(nullptr); }
};
