#pragma once

// One e-mail message read from the bytes of a message file: an RFC 5322 message (".eml") or a
// mail-store message (".emlx": a first line with the byte count of the message, the message,
// then a property list of the store's flags, which is ignored).
//
// Headers come decoded (RFC 2047 encoded words in the subject and the address names), the body
// as HTML (the message's HTML part, else its plain text turned into HTML that shows the text
// and nothing else), the parts the HTML shows by Content-ID ("cid:" references), and the
// attachments in the order of the message, with their file names decoded (RFC 2231 and RFC
// 2047) and their MIME types.
//
// Reading never throws; bytes that hold no message give nothing. Messages may be read on any
// thread.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One part of a message other than its body: an attachment, or a part the HTML body shows.
struct VelMailAttachment {
    QString fileName;     // decoded; never empty (a part without a name is given one)
    QString mimeType;     // lower case, "application/octet-stream" when the message names none
    QByteArray data;      // the decoded bytes
    QString contentId;    // without the angle brackets; empty when the part has none
};

class VelMail {
public:
    // The message held by the bytes; nothing when they hold no message (empty data, or no
    // header block at all).
    static std::optional<VelMail> fromData(const QByteArray& data);

    // The bytes of the message itself: for a mail-store message the part its byte count names,
    // else the bytes as they are.
    static QByteArray messageBytes(const QByteArray& data);

    // The decoded subject; empty when the message has none.
    const QString& subject() const { return m_subject; }
    // The sender and the recipients as display texts ("Name <address>").
    const QString& from() const { return m_from; }
    const QStringList& to() const { return m_to; }
    // The date of the Date header; invalid when there is none or it cannot be read.
    const QDateTime& date() const { return m_date; }
    // The Message-ID without angle brackets; empty when there is none.
    const QString& messageId() const { return m_messageId; }
    // A URL naming the message: "mid:" and its Message-ID (RFC 2392); empty without one.
    QString urlString() const;

    // The body as HTML: the HTML part when there is one, else the plain text part escaped
    // into a page; nothing when the message has neither.
    const std::optional<QString>& bodyHTML() const { return m_bodyHTML; }
    // The plain text part, when the message has one.
    const std::optional<QString>& bodyText() const { return m_bodyText; }

    // The attachments in message order; the parts that the HTML body shows by Content-ID are
    // not among them.
    const QList<VelMailAttachment>& attachments() const { return m_attachments; }
    // Every part with a Content-ID, by that ID (the keys have no angle brackets).
    const QHash<QString, VelMailAttachment>& inlineParts() const { return m_inlineParts; }

private:
    friend class VelMailReader;

    QString m_subject;
    QString m_from;
    QStringList m_to;
    QDateTime m_date;
    QString m_messageId;
    std::optional<QString> m_bodyHTML;
    std::optional<QString> m_bodyText;
    QList<VelMailAttachment> m_attachments;
    QHash<QString, VelMailAttachment> m_inlineParts;
};

// Plain text as a page of HTML that shows exactly the text: every character escaped, line
// breaks kept, with a <head> of its own.
QString htmlForPlainText(const QString& text);
