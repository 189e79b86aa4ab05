#pragma once

// What the web engine needs before it can render: call prepareWebEngine() in main() before the
// application object is made. The engine renders only in a GUI application (QGuiApplication or
// QApplication, with a platform plug-in; "offscreen" serves where there is no display).

#include <QString>

// Shares OpenGL contexts (the engine asks for it before the application object exists),
// registers the engine's URL schemes of ours, and turns Chromium's sandbox off when the process
// runs as root, where it refuses to start (never for a normal user).
void prepareWebEngine();

// Registers the URL schemes of ours with the engine; idempotent. prepareWebEngine() does it; the
// renderer calls it again before it makes its first engine object.
void registerWebEngineSchemes();

// Empty when the engine can render in this process, else the reason.
QString webEngineUnavailableReason();

// The scheme the renderer serves a page's own bytes from, and the scheme of the parts that
// the page shows by Content-ID.
inline constexpr char renderPageScheme[] = "vanteo-render";
inline constexpr char contentIdScheme[] = "cid";
