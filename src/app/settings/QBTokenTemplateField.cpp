#include "app/settings/QBTokenTemplateField.h"

#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBBinding.h"

#include <QTimer>

QBTokenTemplateField::QBTokenTemplateField(QWidget* parent) : QBTokenSettingsField(parent)
{
    connect(this, &QBTokenSettingsField::editingFinished, this, [this] { commitTemplate(); });
    // A token's option takes effect at once; typing waits for the end of the edit.
    connect(this, &QBTokenSettingsField::templateEdited, this, [this] {
        if (!hasFocus())
            QTimer::singleShot(0, this, [this] { commitTemplate(); });
    });
}

QByteArray QBTokenTemplateField::archivedTemplate() const
{
    return QBTemplateTokenTransformer::reverseTransformedValue(tokenTemplate());
}

void QBTokenTemplateField::setArchivedTemplate(const QByteArray& data)
{
    // The field's own template coming back leaves the caret where it is.
    if (!data.isEmpty() && archivedTemplate() == data)
        return;
    setTokenTemplate(QBTemplateTokenTransformer::transformedValue(Value(data)).value_or(TokenTemplate()));
}

bool QBTokenTemplateField::commitTemplate()
{
    if (!QBBinding::infoForBinding(this, binding))
        return false;
    if (archivedTemplate().isEmpty()) {
        logError(QStringLiteral("The template of %1 could not be archived; the stored one stays.")
                     .arg(QBBinding::infoForBinding(this, binding)->keyPath));
        QBBinding::refresh(this, binding);
        return false;
    }
    return QBBinding::commit(this, binding);
}
