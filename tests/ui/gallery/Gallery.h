#pragma once

// The screenshot program's frame: sections register themselves by name and take real windows'
// pictures through the Gallery they are given.
//
//     static GallerySectionRegistration kit(QStringLiteral("kit"), [](Gallery& gallery) { ... });

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

class Gallery {
public:
    explicit Gallery(QDir out);

    // Shows `window` (at the top left of the screen, unless it is shown already), waits until it
    // is drawn, and writes "<name>.png": the window, with `popups` (menus, lists) that are open
    // over it drawn where they are on screen. Prints the file's path, one line.
    void shoot(QWidget* window, const QString& name, const QList<QWidget*>& popups = {});

    // Lets queued events and timers run for `milliseconds`.
    static void settle(int milliseconds = 50);

    int failures() const { return m_failures; }
    QStringList written() const { return m_written; }

private:
    QDir m_out;
    int m_failures = 0;
    QStringList m_written;
};

using GallerySection = std::function<void(Gallery& gallery)>;

struct GallerySectionRegistration {
    GallerySectionRegistration(const QString& name, GallerySection section);
};

// Registered sections, in the order of their names.
QStringList gallerySectionNames();
GallerySection gallerySection(const QString& name);
