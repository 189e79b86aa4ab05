#pragma once

#include <QString>

// The application's error value: a domain, a code and a message fit to show the user.
struct Error {
    // The application's own domain; code 0 is a plain message.
    static inline const QString appDomain = QStringLiteral("com.ostreda.error");

    QString domain = appDomain;
    int code = 0;
    QString message;

    static Error withMessage(const QString& message, int code = 0) { return Error{appDomain, code, message}; }
    static Error inDomain(const QString& domain, int code, const QString& message)
    {
        return Error{domain, code, message};
    }

    bool operator==(const Error&) const = default;
};
