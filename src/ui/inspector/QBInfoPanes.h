#pragma once
// The panes of the document inspector. Each is a view controller made by class name through the
// registry, its represented object bound to the inspector's document. A pane accepts nothing at
// any time, observes only while it shows a document, and lets go of everything before it goes.
#include "platform/store/KeyObservation.h"
#include "ui/kit/QBEditing.h"
#include "ui/kit/QBPopUpButton.h"
#include "ui/kit/QBTextField.h"
#include "ui/kit/QBTextFieldDelegate.h"
#include "ui/kit/QBTextView.h"
#include "ui/kit/QBViewController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <vector>

#include "ui/inspector/QBComboBox.h"
#include "ui/inspector/QBDateTextField.h"

class DocumentEntity;
class QBComboBox;
class QBDateTextField;
class QBInfoPopover;
class QBViewControllersListedBackgroundView;
class QCompleter;
class QStringListModel;
class QToolButton;

// Registers every pane class of the inspector by its plain name (idempotent).
void registerInspectorPanes();

// What the panes share: the document, the focus notifications of their fields, highlighting, and
// asking the stack to pack again after a change of height.
class QBInfoPane : public QBViewController, public QBTextFieldDelegate {
    Q_OBJECT
public:
    ~QBInfoPane() override;
    DocumentEntity* document() const;
    void setRepresentedObject(const QVariant& object) override;

    void textFieldDidBecomeFirstResponder(QBTextField* field) override;
    void textFieldWillResignFirstResponder(QBTextField* field) override;

    // The pane's height; the stack packs again on the next turn.
    void setPaneHeight(int height);

protected:
    // Made and released around each document (only while one is shown).
    virtual void addObservers() {}
    virtual void removeObservers() {}
    // The field that highlighting colours, with its value name ("date", "gross"); none by default.
    virtual QWidget* highlightField() const { return nullptr; }
    virtual QString valueName() const { return QString(); }
    void handleColor(const QVariantMap& info);

    // One undo step around a change made in code, seen by the sync collector as one round.
    static void edit(DocumentEntity* document, const std::function<void()>& change);

    // A title label over a control (the usual pane layout).
    QLabel* addTitle(QWidget* view, const QString& key, int y);

private:
    bool m_observing = false;
};

// Debit, credit or plain document.
class QBInfoInOutDoc : public QBInfoPane {
    Q_OBJECT
public:
    int segmentValue() const;
    void setSegmentValue(int value);
    QString segmentTitle() const;
    QAbstractButton* segment(int index) const;
    QWidget* segmented() const { return m_segmented; }

protected:
    void setupInterface(QWidget* view) override;
    void viewDidLayout() override;
    void addObservers() override;
    void removeObservers() override;

private:
    void updateSegments();
    QPointer<QWidget> m_segmented;
    QButtonGroup* m_group = nullptr;
    std::vector<KeyObservation> m_observations;
};

// The reference number, with the library's next number as placeholder.
class QBInfoReference : public QBInfoPane {
    Q_OBJECT
public:
    void setRepresentedObject(const QVariant& object) override;
    QBTextField* textField() const { return m_textField; }

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QBTextField> m_textField;
};

// The title.
class QBInfoTitle : public QBInfoPane {
    Q_OBJECT
public:
    QBTextField* textField() const { return m_textField; }

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QBTextField> m_textField;
};

// The date, with a picker in a popover.
class QBInfoDate : public QBInfoPane {
    Q_OBJECT
public:
    QBDateTextField* dateTextField() const { return m_dateTextField; }
    // The picker, made on first use: a calendar costs more to make than the rest of the pane,
    // and most switches of document never open it.
    QCalendarWidget* datePicker();
    QBInfoPopover* popover() const { return m_popover; }
    void setRepresentedObject(const QVariant& object) override;

protected:
    void setupInterface(QWidget* view) override;
    QWidget* highlightField() const override;
    QString valueName() const override { return QStringLiteral("date"); }

private:
    QPointer<QBDateTextField> m_dateTextField;
    QPointer<QBInfoPopover> m_popover;
    QPointer<QCalendarWidget> m_datePicker;
};

// The gross field: the text stops 48 pixels before the right edge, where the invisible currency
// pop-up lies; over that strip the pointer is an arrow.
class QBInfoGrossTextField : public QBTextField {
    Q_OBJECT
public:
    explicit QBInfoGrossTextField(QWidget* parent = nullptr);
    static constexpr int currencyStrip = 48;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};

// The currency pop-up over the gross field's right end: a click target that draws nothing.
class QBInfoGrossCurrencyButton : public QBPopUpButton {
    Q_OBJECT
public:
    explicit QBInfoGrossCurrencyButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Gross, net, currency and, for a foreign currency, the amount in the library's currency.
class QBInfoGross : public QBInfoPane {
    Q_OBJECT
public:
    QBTextField* grossTextField() const { return m_grossTextField; }
    QBTextField* amountTextField() const { return m_amountTextField; }
    QLabel* netLabel() const { return m_netLabel; }
    QBInfoGrossCurrencyButton* currencyButton() const { return m_currencyButton; }
    // 1 when the document is in the library's currency, else 0.
    int defaultCurrency() const;
    // Sets the pane's height from the document's currency (57 or 83).
    void setDefaultCurrency();
    // The converted amount was entered: the rate follows from it.
    void doSetAmount();
    void textFieldDidResignFirstResponder(QBTextField* field) override;

protected:
    void setupInterface(QWidget* view) override;
    void addObservers() override;
    void removeObservers() override;
    QWidget* highlightField() const override;
    QString valueName() const override { return QStringLiteral("gross"); }

private:
    void updateNet();
    QPointer<QBTextField> m_grossTextField;
    QPointer<QBTextField> m_amountTextField;
    QPointer<QLabel> m_netLabel;
    QPointer<QLabel> m_currencyLabel;
    QPointer<QLabel> m_amountLabel;
    QPointer<QBInfoGrossCurrencyButton> m_currencyButton;
    std::vector<KeyObservation> m_observations;
};

// Contact and category: an entity combo box whose end of editing the pane takes over.
class QBInfoEntityPane : public QBInfoPane {
    Q_OBJECT
public:
    QBComboBox* comboBox() const { return m_comboBox; }
    // Trims the text and finds or creates the entity through the document's smart rules; an
    // empty box clears the relation.
    void doSetValue(QBComboBox* box);

protected:
    QBInfoEntityPane(QString keyPath, QString title);
    void setupInterface(QWidget* view) override;
    void addObservers() override;
    void removeObservers() override;

private:
    QString m_keyPath;
    QString m_title;
    QPointer<QBComboBox> m_comboBox;
};

class QBInfoSender : public QBInfoEntityPane {
    Q_OBJECT
public:
    QBInfoSender();
};

class QBInfoCategory : public QBInfoEntityPane {
    Q_OBJECT
public:
    QBInfoCategory();
};

// The tags as tokens, completed from the library's tags, committed through the tags transformer.
class QBInfoTagsTokenField : public QBTextField {
    Q_OBJECT
public:
    explicit QBInfoTagsTokenField(QWidget* parent = nullptr);
    QStringList titles() const;
    void updateHeightAccordingToContent();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class QBInfoTags : public QBInfoPane {
    Q_OBJECT
public:
    QBInfoTagsTokenField* tokenField() const { return m_tokenField; }
    // The titles of the library's live tags beginning with the text, ignoring case and accents.
    QStringList completionsForSubstring(const QString& text);
    QStringList matches() const { return m_matches; }
    void textFieldDidResignFirstResponder(QBTextField* field) override;

protected:
    void setupInterface(QWidget* view) override;
    void addObservers() override;
    void removeObservers() override;

private:
    void showTags();
    void commitTags();
    QPointer<QBInfoTagsTokenField> m_tokenField;
    QPointer<QCompleter> m_completer;
    QPointer<QStringListModel> m_completions;
    QStringList m_matches;
    std::vector<KeyObservation> m_observations;
};

// The notes: a text view that grows with its text, tag 200.
class QBInfoNotesTextView : public QBTextView, public QBEditing {
    Q_OBJECT
public:
    explicit QBInfoNotesTextView(QWidget* parent = nullptr);
    void commitEditing() override;
    void updateHeightAccordingToContent();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class QBInfoNotes : public QBInfoPane {
    Q_OBJECT
public:
    QBInfoNotesTextView* textView() const { return m_textView; }

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QBInfoNotesTextView> m_textView;
};

// A button that opens the library settings at the visible fields.
class QBInfoSettings : public QBInfoPane {
    Q_OBJECT
public:
    QPushButton* button() const { return m_button; }
    void doOpenSettings();

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QPushButton> m_button;
};
