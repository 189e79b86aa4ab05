#pragma once

#include <QString>

// The failure of an asynchronous script call.
struct JavascriptError {
    enum class Case {
        error,   // an exception was thrown in the context while the call was active
        reject,  // the script called the reject function
    };

    Case kind = Case::error;
    // The exception or the rejection value as text ("error" when the exception has no text).
    QString text;

    // The case name with the text in parentheses: reject("no total").
    QString description() const;

    bool operator==(const JavascriptError&) const = default;
};
