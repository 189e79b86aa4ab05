#pragma once

#include "model/QBWebLink.h"

class QAbstractButton;

// Opening web pages with the referral and the anonymous user id added, and the help pages: the
// model's one link builder, with what the interface adds to it.
class QBWebLinks : public QBWebLink {
public:
    QBWebLinks() = delete;

    // Opens the link through the opener (the desktop's browser); answers whether it was opened.
    static bool qzOpenUrl(const QUrl& url) { return openUrl(url); }
    // The button is shown only while there is a help address, following the setting.
    static void bindHelpButton(QAbstractButton* button);
};
