/*
 * Prepares the process for the web engine: environment and attributes before the application
 * object exists, URL schemes once per process, and a check that a GUI application is running. The
 * renderer repeats the registration and the check before each job.
 */
#include "platform/web/WebEngineSetup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWebEngineUrlScheme>

#include <mutex>

#include <unistd.h>

void prepareWebEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A value already set in the environment is left as it is.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    registerWebEngineSchemes();
}

void registerWebEngineSchemes()
{
    static std::once_flag once;
    // The renderer calls this for each job, and call_once makes the repeats do nothing, also
    // across threads.
    std::call_once(once, [] {
        // Our page scheme has hosts (one per rendering); content IDs are paths ("cid:a@b").
        QWebEngineUrlScheme page(renderPageScheme);
        page.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        page.setFlags(QWebEngineUrlScheme::SecureScheme);
        QWebEngineUrlScheme::registerScheme(page);
        QWebEngineUrlScheme contentId(contentIdScheme);
        contentId.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        contentId.setFlags(QWebEngineUrlScheme::SecureScheme);
        QWebEngineUrlScheme::registerScheme(contentId);
    });
}

QString webEngineUnavailableReason()
{
    // The cast also gives null when no application object exists.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QStringLiteral("HTML rendering needs a GUI application object (QGuiApplication or QApplication)");
    return {};
}
