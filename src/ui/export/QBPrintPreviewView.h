#pragma once

// The preview of a print document: its page stack, drawn from the same laid-out pages as the PDF
// and the printer, scaled to the view's width and centred when smaller than the view. It follows
// the stack as rendering adds pages.

#include <QAbstractScrollArea>
#include <QPointer>

class ZPPrintDocument;
class ZPPrintDocumentView;

class QBPrintPreviewView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit QBPrintPreviewView(QWidget* parent = nullptr);

    // Shows the document's stack (made and rendering when needed); nothing shows an empty view.
    void setDocument(ZPPrintDocument* document);
    ZPPrintDocument* document() const { return m_document; }
    // Device pixels per point.
    double scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateScrollBars();
    QPointer<ZPPrintDocument> m_document;
    QPointer<ZPPrintDocumentView> m_view;
};
