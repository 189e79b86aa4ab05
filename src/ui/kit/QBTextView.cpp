/*
 * Sets up a plain-text editor with the application's font and a 2-pixel document margin.
 */
#include "ui/kit/QBTextView.h"

#include <QApplication>

QBTextView::QBTextView(QWidget* parent) : QTextEdit(parent)
{
    setTabChangesFocus(true);
    setAcceptRichText(false);
    setFont(QApplication::font());
    document()->setDocumentMargin(2);
    setFocusPolicy(Qt::StrongFocus);
}
