/*
 * Keeps the table of named sections and takes their pictures. Registration objects fill the table
 * during static initialisation, and a caller looks a section up by name and runs it with a
 * Gallery. The section then calls shoot(), which draws a window and its open popups into one PNG
 * and records the path or counts a failure.
 */
#include "Gallery.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QTextStream>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

// A local static is built on first use, so registrations from other source files work in whatever
// order their globals are initialised.
QMap<QString, GallerySection>& sections()
{
    static QMap<QString, GallerySection> registered;
    return registered;
}

bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

GallerySectionRegistration::GallerySectionRegistration(const QString& name, GallerySection section)
{
    // A name registered twice keeps the later section.
    sections().insert(name, std::move(section));
}

QStringList gallerySectionNames()
{
    return sections().keys();
}

GallerySection gallerySection(const QString& name)
{
    return sections().value(name);
}

Gallery::Gallery(QDir out)
    : m_out(std::move(out))
{
}

void Gallery::settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Gallery::shoot(QWidget* window, const QString& name, const QList<QWidget*>& popups)
{
    if (!window->isVisible()) {
        window->move(40, 40);
        window->show();
    }
    window->raise();
    window->activateWindow();
    // A window not exposed within 5 seconds is drawn all the same.
    waitUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000);
    settle(150);

    // The window and the popups over it, each drawn where it is on screen.
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    // Grows to hold popups that reach past the window: with the window at x = 40 and a popup at x
    // = 20, the picture starts at 20 and the window is drawn at 20.
    QRect bounds = frame;
    for (QWidget* popup : popups) {
        if (popup && popup->isVisible())
            bounds |= QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size());
    }
    const qreal ratio = window->devicePixelRatioF();
    // Sized in device pixels: at ratio 2, 1000 x 680 becomes 2000 x 1360, while painting stays in
    // logical units.
    QImage image((bounds.size() * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0x80, 0x80, 0x80));
    {
        QPainter painter(&image);
        painter.drawPixmap(frame.topLeft() - bounds.topLeft(), window->grab());
        for (QWidget* popup : popups) {
            if (popup && popup->isVisible())
                painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - bounds.topLeft(), popup->grab());
        }
    }
    const QString path = m_out.absoluteFilePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        ++m_failures;
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return;
    }
    m_written.append(path);
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}
