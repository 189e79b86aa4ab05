#pragma once

// Moving files to the user's Trash the way desktop file managers do on Linux: the file goes
// into the Trash's "files" folder and a "<name>.trashinfo" beside it in "info" records where it
// came from and when, so the file manager can put it back.
//
// The home Trash is $XDG_DATA_HOME/Trash (~/.local/share/Trash without the variable). A file on
// another file system goes to the Trash at the top of that file system, ".Trash-<uid>", made
// when missing (a shared ".Trash" folder is not used). Names are made unique with " 2", " 3"...
// by reserving the .trashinfo file first, so two moves at once never take the same name.

#include "platform/foundation/Result.h"

#include <QString>

class QBTrash {
public:
    QBTrash() = delete;

    // Moves the file (or folder) at the path into the Trash; the path of the trashed item
    // inside the Trash's "files" folder, or why it could not be moved (nothing then changed).
    static Result<QString> moveToTrash(const QString& path);

    // The home Trash folder for the current environment.
    static QString homeTrashFolder();

    // What the import does with a source file it is to remove: the Trash, else a folder
    // ".BillvaneTrash" beside the file. True when the file is gone from its place.
    static bool trashImportedFile(const QString& path);
};
