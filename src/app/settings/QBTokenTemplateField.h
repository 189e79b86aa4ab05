#pragma once

// An editing field of a token template that a settings source binds by its "archivedTemplate":
// the stored template data shows as literals and token chips, and an edit commits the archived
// template through the binding when editing ends and when a token's option changes.
//
// A template that cannot be archived is not committed: the stored one stays as it was (the
// failure is logged) and the field shows it again.

#include "ui/export/QBTokenSettingsField.h"

#include <QByteArray>

class QBTokenTemplateField : public QBTokenSettingsField {
    Q_OBJECT
    Q_PROPERTY(QByteArray archivedTemplate READ archivedTemplate WRITE setArchivedTemplate)

public:
    static inline const QString binding = QStringLiteral("archivedTemplate");

    explicit QBTokenTemplateField(QWidget* parent = nullptr);

    // The field's template archived (QBTemplateTokenTransformer); empty when it cannot be.
    QByteArray archivedTemplate() const;
    // Shows the stored data's template; data that does not read shows an empty field.
    void setArchivedTemplate(const QByteArray& data);

    // Commits the field's template through its binding; false when nothing was written (an
    // unchanged template, or one that could not be archived).
    bool commitTemplate();
};
