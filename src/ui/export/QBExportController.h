#pragma once

// The export options sheet: the formats to write and their options (each a user default, stored
// as the user ticks it), the column editor of the table formats (the library setting
// "ExportColumns"), and Start, Cancel, Settings and Help. The sheet ends with 1 (start) or 0.

#include "ui/kit/QBWindowController.h"

#include "platform/foundation/QBUserDefaults.h"

#include <QPointer>

#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QPushButton>

class QBColumnsConfigViewController;

class QBExportController : public QBWindowController {
    Q_OBJECT
    Q_PROPERTY(bool canExport READ canExport NOTIFY canExportChanged)
public:
    explicit QBExportController(QObject* parent = nullptr);
    ~QBExportController() override;

    // The user defaults the sheet's controls show, and the ones any of which makes an export.
    static const QStringList& flagKeys();
    static const QStringList& formatKeys();

    QBColumnsConfigViewController* colConfigController() const { return m_columns; }

    // Whether any format is chosen.
    bool canExport() const;

    // Shows the sheet on `parent` (window-modal); `completion` gets the return code once.
    void beginSheet(QWidget* parent, std::function<void(int)> completion);

    // Stores the edited columns as the library setting "ExportColumns" and writes the settings.
    void update();
    void didChangeColConfig();

    Q_INVOKABLE void doStartExport();
    Q_INVOKABLE void doCancel();
    Q_INVOKABLE void doOpenSettings();
    Q_INVOKABLE void doHelp();

    std::shared_ptr<QBUserDefaults> userDefaults() const;

    // The sheet's controls (for tests and screenshots): the box of a user default.
    QCheckBox* checkBoxForKey(const QString& key) const;
    QComboBox* pdfModeBox() const { return m_pdfMode; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* settingsButton() const { return m_settings; }

signals:
    void canExportChanged();

protected:
    QWidget* makeWindow() override;
    void windowDidLoad() override;

private:
    void end(int code);
    void refreshControls();

    QBColumnsConfigViewController* m_columns = nullptr;
    QHash<QString, QPointer<QCheckBox>> m_boxes;
    QPointer<QComboBox> m_pdfMode;
    QPointer<QPushButton> m_start;
    QPointer<QPushButton> m_cancel;
    QPointer<QPushButton> m_settings;
    QPointer<QAbstractButton> m_help;
    std::vector<QBUserDefaults::Observation> m_observations;
    std::function<void(int)> m_completion;
};
