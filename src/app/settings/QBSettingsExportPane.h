#pragma once

// The export settings of a library (the settings pane "QBSettingsExport"): the token palette,
// and the templates of export file names, the four corners of stamped PDF pages and payment
// reasons, each with a preview and a reset. The defaults are TokenTemplateDefaults' (the library's
// own QBSettingsExport answers them archived when it writes missing templates).

#include "export/QBToken.h"
#include "ui/kit/QBViewController.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include "ui/export/QBTokenSettingsField.h"
#include "app/settings/QBTokenTemplateField.h"

class QBSettingsExportPane : public QBViewController {
    Q_OBJECT
public:
    // The template settings of the pane, in its order.
    static const QStringList& templateKeys();

    // The palette: the thirteen tokens with a line break between each two.
    static TokenTemplate defaultToken();

    QBTokenSettingsReadOnlyField* tokenTemplateField() const { return m_tokenTemplateField; }
    QBTokenTemplateField* fieldForKey(const QString& key) const { return m_fields.value(key); }

    Q_INVOKABLE void doResetFileTemplate(QObject* sender = nullptr);
    Q_INVOKABLE void doResetTopLeftCorner(QObject* sender = nullptr);
    Q_INVOKABLE void doResetTopRightCorner(QObject* sender = nullptr);
    Q_INVOKABLE void doResetBottomLeftCorner(QObject* sender = nullptr);
    Q_INVOKABLE void doResetBottomRightCorner(QObject* sender = nullptr);
    Q_INVOKABLE void doResetReason(QObject* sender = nullptr);

protected:
    void setupInterface(QWidget* view) override;
    void viewDidLoad() override;

private:
    // Stores the key's default template; a default that cannot be archived leaves the stored
    // template as it was.
    void resetTemplate(const QString& key);

    QPointer<QBTokenSettingsReadOnlyField> m_tokenTemplateField;
    QHash<QString, QBTokenTemplateField*> m_fields;
    QHash<QString, QWidget*> m_previews;
};
