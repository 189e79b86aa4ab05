#pragma once

#include <QString>

#include <exception>
#include <string>

// A hard failure of QBProcessFile::analyzePDF(), carrying its text ("Could not open document",
// "Text extraction process failed", "Text extraction found no content"). The caller catches it
// per document.
class QBProcessFileError : public std::exception {
public:
    explicit QBProcessFileError(const QString& message) : m_message(message), m_utf8(message.toStdString()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};
