#pragma once
// Panes that look behind the recognition of a document and run it again.
#include "ui/inspector/QBInfoPanes.h"

class QBBillvaneLibrary;

// Analyses the document again from its stored PDF: its recognised values are reset, it is marked
// busy with the status text and saved, and the library's import queues the analysis. Nothing is
// reset when the analysis cannot be queued (no library behind the import, or the PDF not on this
// machine); when queuing fails after all, the reset and the busy mark are taken back. Answers
// whether the analysis was queued.
bool reanalyzeDocument(DocumentEntity* document, QBBillvaneLibrary* library, const QString& status);

// Listed last with "Debug" on: a re-analysis button and a panel of the document's sync details.
class QBInfoSync : public QBInfoPane {
    Q_OBJECT
public:
    ~QBInfoSync() override;
    QPushButton* rescanButton() const { return m_rescanButton; }
    QWidget* window() const { return m_window; }
    void doRescan();
    void doShow();

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QPushButton> m_rescanButton;
    QPointer<QWidget> m_window;
};

// Where the text came from, the contact the recognition would guess and the layout token.
class QBInfoGuess : public QBInfoPane {
    Q_OBJECT
public:
    void setRepresentedObject(const QVariant& object) override;
    QLabel* pdf() const { return m_pdf; }
    QLabel* provider() const { return m_provider; }
    QLabel* providerHash() const { return m_providerHash; }
    void doReAnalyze();
    void doDebug();

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QLabel> m_tax, m_date, m_gross, m_currency, m_iban, m_pdf, m_provider, m_providerHash;
};

// The layout token, with re-analysis buttons.
class QBInfoDebug : public QBInfoPane {
    Q_OBJECT
public:
    QString tokens() const;
    void setRepresentedObject(const QVariant& object) override;
    void doRescan();
    void doForceOCR();

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QLabel> m_tokens;
};

void registerDiagnosticPanes();
