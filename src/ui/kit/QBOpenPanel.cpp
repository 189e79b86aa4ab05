/*
 * Asks for files or folders without blocking the caller. An installed responder answers from the
 * panel's fields; otherwise a QFileDialog is built from them and opened. Either way a non-empty
 * completion runs on the main thread with the paths or with nullopt.
 */
#include "ui/kit/QBOpenPanel.h"

#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBLocalize.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

namespace {

QBOpenPanel::Responder& responder()
{
    // Built on first use, so a responder can be set without depending on the order of static
    // initialisation.
    static QBOpenPanel::Responder instance;
    return instance;
}

}  // namespace

void QBOpenPanel::setResponder(Responder answer)
{
    responder() = std::move(answer);
}

void QBOpenPanel::beginSheetModalForWindow(QWidget* window,
                                           std::function<void(std::optional<QStringList>)> completion) const
{
    velAssertMain();
    if (const Responder& answer = responder()) {
        std::optional<QStringList> chosen = answer(*this);
        // The answer is ready now but delivered from the event loop, so the completion runs after
        // this call has returned, as it does with the dialog.
        QTimer::singleShot(0, qApp, [completion = std::move(completion), chosen = std::move(chosen)] {
            if (completion)
                completion(chosen);
        });
        return;
    }
    QWidget* parent = window ? window->window() : nullptr;
    auto* dialog = new QFileDialog(parent, localize(title), directory);
    // Nothing here keeps the pointer: the dialog frees itself once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Choosing folders as well as files needs Qt's own dialog: the desktop's pick one kind.
    if (canChooseDirectories) {
        dialog->setFileMode(QFileDialog::Directory);
        if (allowsMultipleSelection)
            dialog->setOption(QFileDialog::DontUseNativeDialog);
    } else {
        dialog->setFileMode(allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!nameFilters.isEmpty()) {
        QStringList filters;
        for (const QString& filter : nameFilters)
            filters.append(localize(filter));
        dialog->setNameFilters(filters);
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        if (!completion)
            return;
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            completion(std::nullopt);
        else
            completion(dialog->selectedFiles());
    });
    dialog->open();
}
