#pragma once

#include <QTextEdit>

// A text view (the notes) whose Tab and Shift-Tab move the focus on instead of typing a tab,
// with a tag to find it by, like a control.
class QBTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit QBTextView(QWidget* parent = nullptr);

    qint64 tag() const { return m_tag; }
    void setTag(qint64 tag) { m_tag = tag; }

private:
    qint64 m_tag = 0;
};
