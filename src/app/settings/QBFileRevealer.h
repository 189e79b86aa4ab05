#pragma once

// Shows a file or folder selected in the desktop's file manager, through the session bus's
// org.freedesktop.FileManager1 ShowItems (the folder opened in the file manager when nobody
// answers there). Tests put their own.

#include <QString>

#include <functional>

class QBFileRevealer {
public:
    QBFileRevealer() = delete;

    static void reveal(const QString& path);

    using Revealer = std::function<void(const QString& path)>;
    // An empty revealer puts the desktop's back.
    static void setRevealer(Revealer revealer);
};
