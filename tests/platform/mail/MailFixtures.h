#pragma once

// Small e-mail messages written line by line, so every test knows exactly what a message holds.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>

namespace mailfixtures {

// Base64 in lines of 76 characters, as mail programs write it.
inline QByteArray base64Lines(const QByteArray& data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

inline QByteArray pngBytes(QSize size = QSize(24, 16), QColor color = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A body part: its header lines (without the blank line) and its body.
inline QByteArray part(const QByteArray& headers, const QByteArray& body)
{
    return headers + "\r\n\r\n" + body;
}

inline QByteArray multipart(const QByteArray& boundary, const QList<QByteArray>& parts)
{
    QByteArray out;
    for (const QByteArray& one : parts)
        out += "--" + boundary + "\r\n" + one + "\r\n";
    return out + "--" + boundary + "--\r\n";
}

// The headers of the receipt message.
inline QByteArray receiptHeaders()
{
    return "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.com>\r\n"
           "To: Anna Berg <anna@example.com>, bob@example.com\r\n"
           "Subject: =?UTF-8?B?UmVjaG51bmcgTnIuIDQy?= =?UTF-8?Q?_f=C3=BCr_M=C3=A4rz?=\r\n"
           "Date: Tue, 04 Mar 2025 10:15:00 +0100\r\n"
           "Message-ID: <abc123@example.com>\r\n"
           "MIME-Version: 1.0\r\n";
}

// HTML body (ISO-8859-1, quoted-printable) showing an inline image by Content-ID, a plain
// alternative, then a PDF attachment with an RFC 2231 name and a text attachment.
inline QByteArray receiptMessage(const QByteArray& pdf, const QByteArray& png)
{
    const QByteArray alternative = multipart(
        "alt", {part("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable",
                     "Total 12,34 EUR =E2=82=AC"),
                part("Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable",
                     "<html><head></head><body><p>Gr=FC=DFe aus M=FCnchen</p>"
                     "<img src=3D\"cid:logo@example.com\" width=3D\"24\"></body></html>")});
    const QByteArray related = multipart(
        "rel", {part("Content-Type: multipart/alternative; boundary=\"alt\"", alternative),
                part("Content-Type: image/png\r\nContent-ID: <logo@example.com>\r\n"
                     "Content-Disposition: inline\r\nContent-Transfer-Encoding: base64",
                     base64Lines(png))});
    const QByteArray mixed = multipart(
        "outer", {part("Content-Type: multipart/related; boundary=\"rel\"", related),
                  part("Content-Type: application/pdf\r\n"
                       "Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf\r\n"
                       "Content-Transfer-Encoding: base64",
                       base64Lines(pdf)),
                  part("Content-Type: text/plain; charset=utf-8\r\n"
                       "Content-Disposition: attachment; filename=\"notes.txt\"",
                       "Paid by card.")});
    return receiptHeaders() + "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n" + mixed;
}

// A message of headers and one body part.
inline QByteArray simpleMessage(const QByteArray& subject, const QByteArray& contentHeaders, const QByteArray& body)
{
    return "From: shop@example.com\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n" + contentHeaders + "\r\n\r\n"
        + body;
}

// A message whose only content is attachments given as full parts.
inline QByteArray messageWithParts(const QByteArray& subject, const QList<QByteArray>& parts)
{
    return "From: shop@example.com\r\nSubject: " + subject
        + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + multipart("b", parts);
}

// The message in the mail store's form: its byte count, the message, the store's property list.
inline QByteArray emlx(const QByteArray& message)
{
    return QByteArray::number(message.size()) + "\n" + message
        + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>flags</key>"
          "<integer>8590195713</integer></dict></plist>\n";
}

}  // namespace mailfixtures
