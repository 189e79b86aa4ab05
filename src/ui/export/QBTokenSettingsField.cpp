/*
 * Edits a template of literals and tokens in a text edit, where each token is one object character
 * whose char format holds a shared pointer to it. insertElements turns a list into document text
 * and elementsBetween reads it back, for loading, saving, copying and pasting. The layout asks the
 * registered handler for a chip's size and drawing, and the handler asks the field for its label.
 * m_loading keeps changes made by code from being reported as edits. Once bound, the field stores
 * its template when focus leaves or an option is chosen.
 */
#include "ui/export/QBTokenSettingsField.h"

#include "model/QBLibrarySettings.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QTimer>

namespace {

constexpr int tokenObjectType = QTextFormat::UserObject + 35;
constexpr int tokenProperty = QTextFormat::UserProperty + 35;
constexpr QChar objectChar = QChar::ObjectReplacementCharacter;
constexpr QChar lineSeparator = QChar::LineSeparator;
constexpr qreal chipPadding = 6;

QString literalForDocument(QString text)
{
    text.remove(objectChar);
    // The pair must go before the single characters: "a\r\nb" becomes three characters with one
    // separator, where replacing \n and \r separately would give two breaks.
    text.replace(QLatin1String("\r\n"), QString(lineSeparator));
    text.replace(QLatin1Char('\n'), lineSeparator);
    text.replace(QLatin1Char('\r'), lineSeparator);
    text.replace(QChar::ParagraphSeparator, lineSeparator);
    return text;
}

QString literalOfDocument(QString text)
{
    text.replace(lineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// Keeps neighbouring literals joined and drops empty ones: "b" added after "a" leaves the one
// element "ab", while after a token it starts a new element.
void appendLiteral(TokenTemplate& elements, const QString& text)
{
    if (text.isEmpty())
        return;
    if (!elements.isEmpty())
        if (QString* last = std::get_if<QString>(&elements.last())) {
            *last += text;
            return;
        }
    elements.append(text);
}

}  // namespace

// Draws the tokens of one field as rounded chips with their labels.
class QBTokenObjectHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit QBTokenObjectHandler(QBTokenSettingsField* field) : QObject(field), m_field(field) {}

    // The text comes from the field's virtual labelForToken, so the palette field shows its own
    // labels through the same handler. A null token gives an empty label.
    QString label(const QTextFormat& format) const
    {
        const auto token = format.property(tokenProperty).value<std::shared_ptr<QBToken>>();
        return token ? m_field->labelForToken(*token) : QString();
    }

    // A label 40 wide in a font 16 high gives 40 + 12 + 2 = 54 by 18. The last 2 each way is the
    // one-pixel rim that drawObject takes off again before it draws the chip.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override
    {
        const QFontMetricsF metrics(m_field->font());
        return QSizeF(metrics.horizontalAdvance(label(format)) + 2 * chipPadding + 2, metrics.height() + 2);
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override
    {
        const QPalette palette = m_field->palette();
        const QRectF chip = rect.adjusted(1, 1, -1, -1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = palette.color(QPalette::Highlight);
        fill.setAlphaF(0.18f);
        QColor line = palette.color(QPalette::Highlight);
        line.setAlphaF(0.55f);
        QPainterPath path;
        path.addRoundedRect(chip, chip.height() / 2.5, chip.height() / 2.5);
        painter->fillPath(path, fill);
        painter->setPen(QPen(line, 1));
        painter->drawPath(path);
        painter->setPen(palette.color(QPalette::Text));
        painter->setFont(m_field->font());
        painter->drawText(chip, Qt::AlignCenter | Qt::TextSingleLine, label(format));
        painter->restore();
    }

private:
    QBTokenSettingsField* m_field;
};

QBTokenSettingsField::QBTokenSettingsField(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document()->documentLayout()->registerHandler(tokenObjectType, new QBTokenObjectHandler(this));
    // A content change can alter the height needed, so the geometry is updated even during a load;
    // only templateEdited is held back then.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        updateGeometry();
        if (!m_loading)
            emit templateEdited();
    });
}

QBTokenSettingsField::~QBTokenSettingsField() = default;

QString QBTokenSettingsField::labelForToken(const QBToken& token) const
{
    return token.displayString(m_settings);
}

// The menu is a child of the field, and mouseReleaseEvent has it deleted on close. Its actions
// hold the token by shared pointer, so the token stays alive even if its chip is removed while the
// menu is open.
QMenu* QBTokenSettingsField::menuForToken(const std::shared_ptr<QBToken>& token)
{
    if (!token || isReadOnly())
        return nullptr;
    const std::optional<QList<TokenOption>> options = token->menuOptions(m_settings);
    if (!options)
        return nullptr;
    auto* menu = new QMenu(this);
    auto* group = new QActionGroup(menu);
    for (const TokenOption& option : *options) {
        QAction* action = menu->addAction(option.title);
        action->setCheckable(true);
        action->setChecked(token->option() && *token->option() == option.id);
        action->setData(option.id);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, token, id = option.id] { chooseOption(token, id); });
    }
    return menu;
}

// Changes the token in place: the document's format holds the same object, so no text is replaced.
// The format pass in relayoutTokens is silent under m_loading, which is why templateEdited is
// emitted here.
void QBTokenSettingsField::chooseOption(const std::shared_ptr<QBToken>& token, const QString& option)
{
    token->setOption(option);
    relayoutTokens();
    emit templateEdited();
    // The setting follows at once, after the menu's action has returned.
    QPointer<QBTokenSettingsField> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->writeBinding();
    });
}

void QBTokenSettingsField::relayoutTokens()
{
    // Setting each token's format again makes the layout ask for its new size.
    QTextCursor cursor(document());
    const QString text = document()->toPlainText();
    // The old value is put back later rather than false, so that a call made during a load would
    // not end the silence early.
    const bool loading = m_loading;
    m_loading = true;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != objectChar)
            continue;
        cursor.setPosition(i);
        cursor.setPosition(i + 1, QTextCursor::KeepAnchor);
        QTextCharFormat format = cursor.charFormat();
        if (format.objectType() == tokenObjectType)
            cursor.setCharFormat(format);
    }
    m_loading = loading;
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

void QBTokenSettingsField::setTokenSettings(const TokenSettings& settings)
{
    m_settings = settings;
    // Labels are worked out from m_settings when the layout measures, so the new values must be in
    // place first.
    relayoutTokens();
}

// The last position holds the document's closing paragraph mark, so valid positions end at
// characterCount() - 2. The result is the very token the document holds, not a copy.
std::shared_ptr<QBToken> QBTokenSettingsField::tokenAtPosition(int position) const
{
    if (position < 0 || position >= document()->characterCount() - 1)
        return nullptr;
    if (document()->characterAt(position) != objectChar)
        return nullptr;
    QTextCursor cursor(document());
    // charFormat describes the character before the cursor, hence the step past the object
    // character.
    cursor.setPosition(position + 1);
    const QTextCharFormat format = cursor.charFormat();
    if (format.objectType() != tokenObjectType)
        return nullptr;
    return format.property(tokenProperty).value<std::shared_ptr<QBToken>>();
}

std::shared_ptr<QBToken> QBTokenSettingsField::tokenAt(const QPoint& viewportPoint, int* position) const
{
    const QPointF point = QPointF(viewportPoint) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = document()->documentLayout()->hitTest(point, Qt::ExactHit);
    if (hit < 0)
        return nullptr;
    // The hit position may lie on either side of the object.
    for (int candidate : {hit, hit - 1}) {
        // For a token at position 4, a hit on its right half may report 5; 5 is tried first, then
        // 4.
        if (std::shared_ptr<QBToken> token = tokenAtPosition(candidate)) {
            QTextCursor cursor(document());
            cursor.setPosition(candidate);
            const QRect left = cursorRect(cursor);
            cursor.setPosition(candidate + 1);
            const QRect right = cursorRect(cursor);
            // The carets on both sides bound the chip, which rules out a neighbour the point is
            // not on. When the chip ends a line, the right caret can sit on the next one; the tops
            // then differ and the horizontal check does not apply.
            if (left.top() == right.top() && (viewportPoint.x() < left.left() || viewportPoint.x() > right.right()))
                continue;
            if (position)
                *position = candidate;
            return token;
        }
    }
    return nullptr;
}

// Reads a range back as a list, clamped to the text. toPlainText keeps one character per document
// position, so its indexes serve as positions. Text, token, text gives three elements; the tokens
// are shared with the document, so changing one changes its chip.
TokenTemplate QBTokenSettingsField::elementsBetween(int from, int to) const
{
    TokenTemplate elements;
    const QString text = document()->toPlainText();
    QString literal;
    for (int i = std::max(0, from); i < std::min<int>(to, int(text.size())); ++i) {
        if (text[i] == objectChar) {
            if (std::shared_ptr<QBToken> token = tokenAtPosition(i)) {
                appendLiteral(elements, literalOfDocument(literal));
                literal.clear();
                elements.append(token);
            }
            continue;  // an object character without a token is nothing
        }
        literal += text[i];
    }
    appendLiteral(elements, literalOfDocument(literal));
    return elements;
}

TokenTemplate QBTokenSettingsField::tokenTemplate() const
{
    return elementsBetween(0, document()->characterCount());
}

// The whole insertion is one undo step. Tokens are stored as passed, not copied, so a caller that
// needs separate ones copies them first, as insertFromMimeData does. Null tokens are skipped.
void QBTokenSettingsField::insertElements(const TokenTemplate& elements)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    QTextCharFormat plain;
    for (const TokenTemplateElement& element : elements) {
        if (const QString* literal = std::get_if<QString>(&element)) {
            cursor.insertText(literalForDocument(*literal), plain);
        } else if (const auto& token = std::get<std::shared_ptr<QBToken>>(element)) {
            QTextCharFormat format;
            format.setObjectType(tokenObjectType);
            format.setProperty(tokenProperty, QVariant::fromValue(token));
            format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            cursor.insertText(QString(objectChar), format);
        }
    }
    // After a final chip the cursor would carry the object format; resetting it keeps text typed
    // next plain.
    cursor.setCharFormat(plain);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void QBTokenSettingsField::setTokenTemplate(const TokenTemplate& tokenTemplate)
{
    m_loading = true;
    clear();
    document()->clearUndoRedoStacks();
    insertElements(tokenTemplate);
    // Emptied again after the insertion, so undo cannot step back from the loaded template to an
    // empty field.
    document()->clearUndoRedoStacks();
    m_loading = false;
    updateGeometry();
}

void QBTokenSettingsField::bindToSetting(QBLibrarySettings* settings, const QString& key)
{
    m_boundSettings = settings;
    m_boundKey = key;
    const QByteArray data = settings ? settings->objectForKeyedSubscript(key).dataValue() : QByteArray();
    setTokenTemplate(QBTemplateTokenTransformer::transformedValue(Value(data)).value_or(TokenTemplate()));
    // The unique connection lets the field be bound again to another key without writing twice for
    // one editingFinished.
    connect(this, &QBTokenSettingsField::editingFinished, this, &QBTokenSettingsField::writeBinding, Qt::UniqueConnection);
}

// Writes only when the archived bytes differ, since focus can leave many times without an edit.
// The guarded pointer turns null if the settings object is destroyed, and the write is then
// dropped.
void QBTokenSettingsField::writeBinding()
{
    if (!m_boundSettings || m_boundKey.isEmpty())
        return;
    const QByteArray data = QBTemplateTokenTransformer::reverseTransformedValue(tokenTemplate());
    if (m_boundSettings->objectForKeyedSubscript(m_boundKey).dataValue() == data)
        return;
    m_boundSettings->setObject(Value(data), m_boundKey);
}

// Offers the archived elements for token fields and plain text for other targets, where a token
// appears as its title, or as nothing when it has none.
QMimeData* QBTokenSettingsField::mimeDataForTemplate(const TokenTemplate& elements)
{
    auto* mime = new QMimeData;
    mime->setData(pasteboardType, billvaneDataSerialize(elements));
    QString text;
    for (const TokenTemplateElement& element : elements) {
        if (const QString* literal = std::get_if<QString>(&element))
            text += *literal;
        else if (const auto& token = std::get<std::shared_ptr<QBToken>>(element))
            text += token->title().value_or(QString());
    }
    mime->setText(text);
    return mime;
}

std::optional<TokenTemplate> QBTokenSettingsField::templateFromMimeData(const QMimeData* data)
{
    if (!data || !data->hasFormat(pasteboardType))
        return std::nullopt;
    return billvaneDataUnserialize(data->data(pasteboardType));
}

QMimeData* QBTokenSettingsField::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    return mimeDataForTemplate(elementsBetween(cursor.selectionStart(), cursor.selectionEnd()));
}

bool QBTokenSettingsField::canInsertFromMimeData(const QMimeData* source) const
{
    return source && (source->hasFormat(pasteboardType) || source->hasText());
}

void QBTokenSettingsField::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source)
        return;
    // The archived form is tried first because the field's own data also carries text, and taking
    // that would paste titles in place of tokens. An unreadable archive does not fall back to it.
    if (source->hasFormat(pasteboardType)) {
        // Tokens that cannot be read add nothing; each pasted token is a copy of its own.
        const std::optional<TokenTemplate> elements = templateFromMimeData(source);
        if (!elements)
            return;
        TokenTemplate copies;
        for (const TokenTemplateElement& element : *elements) {
            // One token shared by two chips would let an option chosen on one change the other.
            if (const auto* token = std::get_if<std::shared_ptr<QBToken>>(&element))
                copies.append(*token ? (*token)->copy() : nullptr);
            else
                copies.append(element);
        }
        insertElements(copies);
        return;
    }
    if (source->hasText())
        insertElements({source->text()});
}

void QBTokenSettingsField::keyPressEvent(QKeyEvent* event)
{
    if (!isReadOnly() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A line break stays in the one paragraph, as literal text.
        textCursor().insertText(QString(lineSeparator), QTextCharFormat());
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// Remembers the token under a left press for the move and release handlers. m_pressedPosition
// counts only while m_pressedToken is set.
void QBTokenSettingsField::mousePressEvent(QMouseEvent* event)
{
    m_pressedToken = event->button() == Qt::LeftButton ? tokenAt(event->position().toPoint(), &m_pressedPosition) : nullptr;
    m_pressPoint = event->position().toPoint();
    QTextEdit::mousePressEvent(event);
}

// Only a read-only field starts this drag; an editable one leaves dragging to QTextEdit. With a
// start distance of 10, moving 6 across and 4 down is enough.
void QBTokenSettingsField::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressedToken && isReadOnly()
        && (event->position().toPoint() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        // A palette token is dragged out as a copy.
        auto* drag = new QDrag(this);
        drag->setMimeData(mimeDataForTemplate({m_pressedToken->copy()}));
        // Cleared before exec, which runs an event loop of its own, so that a release afterwards
        // opens no menu.
        m_pressedToken = nullptr;
        drag->exec(Qt::CopyAction);
        return;
    }
    QTextEdit::mouseMoveEvent(event);
}

void QBTokenSettingsField::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    const std::shared_ptr<QBToken> token = m_pressedToken;
    m_pressedToken = nullptr;
    if (!token || (event->position().toPoint() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance())
        return;
    if (QMenu* menu = menuForToken(token)) {
        QTextCursor cursor(document());
        cursor.setPosition(m_pressedPosition);
        // popup returns at once, so the menu has to free itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(viewport()->mapToGlobal(cursorRect(cursor).bottomLeft()));
    }
}

void QBTokenSettingsField::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    emit editingFinished();
}

// Sets the document's text width for a moment and then restores it. Width 300 with frame 2 and
// margin 8 gives max(40, 290) + 8 = 298, as the document's width includes its margins; the floor
// of 40 keeps a very narrow field from asking for a zero or negative width.
int QBTokenSettingsField::heightForWidth(int width) const
{
    // As high as the text needs at that width, one line at least.
    const int frame = frameWidth() * 2;
    const qreal margin = document()->documentMargin() * 2;
    QTextDocument* doc = document();
    const qreal previous = doc->textWidth();
    doc->setTextWidth(std::max<qreal>(40, width - frame - margin) + margin);
    const int height = int(std::ceil(doc->size().height())) + frame;
    doc->setTextWidth(previous);
    return std::max(height, fontMetrics().height() + 12);
}

QSize QBTokenSettingsField::sizeHint() const
{
    const int width = std::max(QTextEdit::sizeHint().width(), 200);
    // The height is taken for the wider of the current and the hinted width, so a field stretched
    // to 500 does not ask for the lines it would need at 200.
    return QSize(width, heightForWidth(std::max(this->width(), width)));
}

QSize QBTokenSettingsField::minimumSizeHint() const
{
    return QSize(80, fontMetrics().height() + 12);
}

QBTokenSettingsReadOnlyField::QBTokenSettingsReadOnlyField(QWidget* parent) : QBTokenSettingsField(parent)
{
    setReadOnly(true);
    // setReadOnly sets interaction flags of its own, so these come after it. As TextEditable is
    // not among them, isReadOnly stays true, which the insert, key and drag handlers test.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
}

QString QBTokenSettingsReadOnlyField::labelForToken(const QBToken& token) const
{
    return token.title().value_or(QString());
}

QMenu* QBTokenSettingsReadOnlyField::menuForToken(const std::shared_ptr<QBToken>&)
{
    return nullptr;
}

// A value of another type counts as no template, which bindToSetting turns into an empty one.
std::optional<TokenTemplate> QBTemplateTokenTransformer::transformedValue(const Value& value)
{
    if (value.type() != Value::Type::Data)
        return std::nullopt;
    return billvaneDataUnserialize(value.dataValue());
}

QByteArray QBTemplateTokenTransformer::reverseTransformedValue(const TokenTemplate& tokenTemplate)
{
    return billvaneDataSerialize(tokenTemplate);
}

#include "QBTokenSettingsField.moc"
