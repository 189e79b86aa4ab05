#pragma once

// The editing field of a token template: literal text with token chips among it. Typed text always
// stays literal (a comma or a line break too); a token with two or more options opens its option
// menu when clicked. Tokens copy, paste and drag as "QBTokenInfo" (the archived template of the
// selection); plain text from elsewhere pastes as a literal.
//
// One paragraph of a QTextEdit: each token is one object character (U+FFFC) drawn by the
// field's object handler, so caret, selection, undo and input methods are Qt's own. Line breaks
// in literals are kept as line separators inside the paragraph.

#include "export/QBToken.h"

#include <QByteArray>
#include <QPointer>
#include <QTextEdit>

#include <memory>

class QBLibrarySettings;
class QMenu;
class QMimeData;

Q_DECLARE_METATYPE(std::shared_ptr<QBToken>)

class QBTokenSettingsField : public QTextEdit {
    Q_OBJECT
public:
    static inline const QString pasteboardType = QStringLiteral("QBTokenInfo");

    explicit QBTokenSettingsField(QWidget* parent = nullptr);
    ~QBTokenSettingsField() override;

    // The field's content: literals and tokens in order (neighbouring literals joined).
    TokenTemplate tokenTemplate() const;
    void setTokenTemplate(const TokenTemplate& tokenTemplate);

    // The library's values that option titles and labels show.
    void setTokenSettings(const TokenSettings& settings);
    const TokenSettings& tokenSettings() const { return m_settings; }

    // Shows the library setting `key` and writes the archived template back: when editing ends,
    // and at once (from the main queue) when a token's option changes.
    void bindToSetting(QBLibrarySettings* settings, const QString& key);

    // A token's label in this field.
    virtual QString labelForToken(const QBToken& token) const;
    // The option menu of a token: nothing unless it has two or more options.
    virtual QMenu* menuForToken(const std::shared_ptr<QBToken>& token);

    // The token at a position of the document, or nothing.
    std::shared_ptr<QBToken> tokenAtPosition(int position) const;
    // The token drawn under a point of the viewport, or nothing.
    std::shared_ptr<QBToken> tokenAt(const QPoint& viewportPoint, int* position = nullptr) const;

    // The archived elements as "QBTokenInfo" data, and back (decoded with the template's
    // allow-list: tokens, texts and arrays only).
    static QMimeData* mimeDataForTemplate(const TokenTemplate& elements);
    static std::optional<TokenTemplate> templateFromMimeData(const QMimeData* data);

    // Inserts the elements at the cursor, replacing the selection.
    void insertElements(const TokenTemplate& elements);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The content changed by the user (typing, paste, drop, an option).
    void templateEdited();
    void editingFinished();

protected:
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // Redraws every token (labels follow their options).
    void relayoutTokens();

    TokenTemplate elementsBetween(int from, int to) const;

private:
    void chooseOption(const std::shared_ptr<QBToken>& token, const QString& option);
    void writeBinding();

    TokenSettings m_settings;
    QPointer<QBLibrarySettings> m_boundSettings;
    QString m_boundKey;
    bool m_loading = false;
    QPoint m_pressPoint;
    std::shared_ptr<QBToken> m_pressedToken;
    int m_pressedPosition = -1;
};

// The palette of available tokens: not editable, tokens labelled by their titles alone and
// without menus; its tokens are copied or dragged out into an editing field.
class QBTokenSettingsReadOnlyField : public QBTokenSettingsField {
    Q_OBJECT
public:
    explicit QBTokenSettingsReadOnlyField(QWidget* parent = nullptr);

    QString labelForToken(const QBToken& token) const override;
    QMenu* menuForToken(const std::shared_ptr<QBToken>& token) override;
};

// Stored template data to the field's list and back.
class QBTemplateTokenTransformer {
public:
    static std::optional<TokenTemplate> transformedValue(const Value& value);
    static QByteArray reverseTransformedValue(const TokenTemplate& tokenTemplate);
};
