/*
 * Asks for one path to save to without blocking the caller. It takes the same two routes as the
 * open panel, a responder or a self-deleting QFileDialog, and reports a single path or nullopt
 * through the completion.
 */
#include "ui/kit/QBSavePanel.h"

#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBLocalize.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTimer>

namespace {

QBSavePanel::Responder& responder()
{
    static QBSavePanel::Responder instance;
    return instance;
}

}  // namespace

void QBSavePanel::setResponder(Responder answer)
{
    responder() = std::move(answer);
}

void QBSavePanel::beginSheetModalForWindow(QWidget* window, std::function<void(std::optional<QString>)> completion) const
{
    velAssertMain();
    if (const Responder& answer = responder()) {
        std::optional<QString> chosen = answer(*this);
        // The completion and the answer are moved into the timer's callback, so neither depends on
        // this panel object, which may be gone by then.
        QTimer::singleShot(0, qApp, [completion = std::move(completion), chosen = std::move(chosen)] {
            if (completion)
                completion(chosen);
        });
        return;
    }
    QWidget* parent = window ? window->window() : nullptr;
    // Kept in a local because the proposed name below must be joined to the folder the dialog
    // really starts in, including the documents folder used when none is set.
    QString folder = directory;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    auto* dialog = new QFileDialog(parent, localize(title), folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    if (!defaultSuffix.isEmpty())
        dialog->setDefaultSuffix(defaultSuffix);
    if (!nameFilters.isEmpty())
        dialog->setNameFilters(nameFilters);
    // A folder "/home/docs" and a name "list.xml" select "/home/docs/list.xml". An absolute name
    // would be taken as it is, since filePath() leaves those alone.
    if (!nameFieldStringValue.isEmpty())
        dialog->selectFile(QDir(folder).filePath(nameFieldStringValue));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        if (!completion)
            return;
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            completion(std::nullopt);
        else
            completion(dialog->selectedFiles().first());
    });
    dialog->open();
}
