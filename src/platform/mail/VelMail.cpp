/*
 * Parses one mail message with GMime into a VelMail, builds its mid: link and wraps plain text as
 * HTML. fromData() cuts the message out of its mail-store wrapping, parses it and runs a
 * VelMailReader over it: headers first, then the walk through the MIME tree, then finish(). The
 * walk only sorts leaves into a plain text, an HTML text and a list of parts. finish() must come
 * last, because it needs the whole HTML to tell attachments from parts the body shows.
 */
#include "platform/mail/VelMail.h"

#include "platform/foundation/VelLogger.h"

#include <QMimeDatabase>
#include <QUrl>

// GLib's headers name struct fields "signals"; Qt's keyword macro must not reach them.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <mutex>

namespace {

void ensureGMime()
{
    // GMime needs initialising before its first use; threads that arrive at the same time wait
    // until one of them has done it.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Frees a GObject at the end of a scope.
template <typename T>
struct GObjectRef {
    T* object = nullptr;
    // Takes over the caller's reference, so pass only objects from functions that hand over
    // ownership. Pointers GMime merely lends, such as a message's MIME part or header list, must
    // not be wrapped.
    explicit GObjectRef(T* created) : object(created) {}
    ~GObjectRef()
    {
        if (object)
            g_object_unref(object);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// For strings that GMime allocates for the caller. Lent strings go through fromUtf8() instead, as
// freeing them would corrupt the message. Null gives an empty string.
QString takeUtf8(char* text)
{
    QString result = fromUtf8(text);
    g_free(text);
    return result;
}

QString mimeTypeOf(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type)
        return QStringLiteral("application/octet-stream");
    // Lower case lets the rest of the reader compare types with plain equality.
    return takeUtf8(g_mime_content_type_get_mime_type(type)).toLower();
}

QByteArray bytesOfStream(GMimeStream* stream)
{
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    if (!array)
        return {};
    // The array belongs to the stream, so the bytes are copied before the caller's GObjectRef
    // releases it.
    return QByteArray(reinterpret_cast<const char*>(array->data), static_cast<qsizetype>(array->len));
}

// The decoded content of a leaf part (transfer encoding undone).
QByteArray contentOfPart(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GObjectRef<GMimeStream> stream(g_mime_stream_mem_new());
    // Content that cannot be written out gives empty data; walk() still lists the part with its
    // name and type.
    if (g_mime_data_wrapper_write_to_stream(content, stream.object) < 0)
        return {};
    return bytesOfStream(stream.object);
}

QByteArray bytesOfObject(GMimeObject* object)
{
    GObjectRef<GMimeStream> stream(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(object, nullptr, stream.object) < 0)
        return {};
    return bytesOfStream(stream.object);
}

QString stripAngles(QString id)
{
    id = id.trimmed();
    // Content-ID and Message-ID headers put the id in angle brackets, but cid: and mid: links do
    // not: "<a@b>" becomes "a@b", the form finish() searches for.
    if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2);
    return id;
}

// A mail file name is a name, never a path: only its last component is kept.
QString plainFileName(QString name)
{
    name = name.trimmed();
    // Both separators count on every platform, so "../a.pdf" and "C:\tmp\a.pdf" both become
    // "a.pdf". A name that ends in a separator becomes empty, and the callers then choose a
    // default.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    return name;
}

QString nameForUnnamedPart(const QString& mimeType, const QString& stem)
{
    // The type decides the ending: an unnamed application/pdf part becomes "Attachment.pdf". A
    // type without a known suffix leaves the bare stem.
    const QString suffix = QMimeDatabase().mimeTypeForName(mimeType).preferredSuffix();
    return suffix.isEmpty() ? stem : stem + QLatin1Char('.') + suffix;
}

bool isSignaturePart(const QString& mimeType)
{
    // walk() leaves these parts out altogether, so the signature of a signed mail does not show up
    // as an attachment.
    return mimeType == QLatin1String("application/pkcs7-signature")
        || mimeType == QLatin1String("application/x-pkcs7-signature")
        || mimeType == QLatin1String("application/pgp-signature");
}

QString addressText(InternetAddress* address)
{
    return takeUtf8(internet_address_to_string(address, nullptr, FALSE));
}

}  // namespace

// Walks the MIME tree of one message into a VelMail.
class VelMailReader {
public:
    explicit VelMailReader(VelMail& mail) : m_mail(mail) {}

    void readHeaders(GMimeMessage* message)
    {
        m_mail.m_subject = fromUtf8(g_mime_message_get_subject(message)).trimmed();
        if (InternetAddressList* from = g_mime_message_get_from(message))
            m_mail.m_from = takeUtf8(internet_address_list_to_string(from, nullptr, FALSE));
        if (InternetAddressList* to = g_mime_message_get_to(message)) {
            const int count = internet_address_list_length(to);
            for (int i = 0; i < count; ++i)
                m_mail.m_to.append(addressText(internet_address_list_get_address(to, i)));
        }
        if (GDateTime* date = g_mime_message_get_date(message)) {
            const qint64 seconds = g_date_time_to_unix(date);
            // GLib gives the offset in microseconds and Qt wants seconds: +02:00 is 7200000000 /
            // 1000000 = 7200. Keeping the offset preserves the sender's local time as well as the
            // instant.
            const int offset = static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
            m_mail.m_date = QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC, offset);
        }
        m_mail.m_messageId = stripAngles(fromUtf8(g_mime_message_get_message_id(message)));
    }

    // Goes depth first in message order, so "first" text below means first in the message. A null
    // object, as from a message without a body, is ignored.
    void walk(GMimeObject* object)
    {
        if (!object)
            return;
        if (GMIME_IS_MULTIPART(object)) {
            if (GMIME_IS_MULTIPART_ENCRYPTED(object))
                return;  // nothing readable without the key
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i)
                walk(g_mime_multipart_get_part(multipart, i));
            return;
        }
        // An enclosed message is kept whole as one .eml part and not walked into, so its texts
        // cannot become the body of the outer mail.
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (!inner)
                return;
            VelMailAttachment attachment;
            attachment.mimeType = QStringLiteral("message/rfc822");
            attachment.data = bytesOfObject(GMIME_OBJECT(inner));
            // A subject is free text and may hold separators: "Q1/Q2 report" gives "Q2
            // report.eml".
            QString stem = plainFileName(fromUtf8(g_mime_message_get_subject(inner)));
            attachment.fileName = (stem.isEmpty() ? QStringLiteral("Message") : stem) + QStringLiteral(".eml");
            attachment.contentId = stripAngles(fromUtf8(g_mime_object_get_content_id(object)));
            addPart(std::move(attachment));
            return;
        }
        if (!GMIME_IS_PART(object))
            return;
        GMimePart* part = GMIME_PART(object);
        const QString mimeType = mimeTypeOf(object);
        if (isSignaturePart(mimeType))
            return;
        const QString fileName = plainFileName(fromUtf8(g_mime_part_get_filename(part)));
        const bool isAttachment = g_mime_part_is_attachment(part);
        const bool isHTML = mimeType == QLatin1String("text/html");
        const bool isText = mimeType == QLatin1String("text/plain");
        // Text counts as body only when it has no file name and is not marked as an attachment. A
        // text/plain part named "notes.txt" therefore becomes an attachment.
        if ((isHTML || isText) && !isAttachment && fileName.isEmpty() && GMIME_IS_TEXT_PART(object)) {
            // HTML waits in the reader while plain text goes straight to the mail, so finish() can
            // tell the sender's HTML from HTML made out of the plain text.
            std::optional<QString>& body = isHTML ? m_html : m_mail.m_bodyText;
            if (!body) {
                body = takeUtf8(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
                return;
            }
            // A further text of the same kind (a list footer, a quoted part) is dropped from the
            // body; the message itself keeps it.
            return;
        }
        VelMailAttachment attachment;
        attachment.mimeType = mimeType;
        attachment.data = contentOfPart(part);
        attachment.contentId = stripAngles(fromUtf8(g_mime_object_get_content_id(object)));
        attachment.fileName = fileName.isEmpty() ? nameForUnnamedPart(mimeType, QStringLiteral("Attachment")) : fileName;
        addPart(std::move(attachment));
    }

    void finish()
    {
        if (m_html)
            m_mail.m_bodyHTML = m_html;
        else if (m_mail.m_bodyText)
            m_mail.m_bodyHTML = htmlForPlainText(*m_mail.m_bodyText);
        // Without HTML from the sender nothing can refer to a part, so all of them become
        // attachments.
        for (VelMailAttachment& part : m_parts) {
            // A part the HTML shows is part of the body, not an attachment of its own.
            const bool shown = m_html && !part.contentId.isEmpty()
                && m_html->contains(QStringLiteral("cid:") + part.contentId, Qt::CaseInsensitive);
            // A part left out here can still be found by its content id, since addPart() put it in
            // m_inlineParts.
            if (!shown)
                m_mail.m_attachments.append(std::move(part));
        }
    }

private:
    void addPart(VelMailAttachment attachment)
    {
        // The first part with a given content id wins the lookup; a later duplicate is still
        // listed in m_parts. The map takes its copy before the move below empties the attachment.
        if (!attachment.contentId.isEmpty() && !m_mail.m_inlineParts.contains(attachment.contentId))
            m_mail.m_inlineParts.insert(attachment.contentId, attachment);
        m_parts.append(std::move(attachment));
    }

    VelMail& m_mail;
    std::optional<QString> m_html;
    QList<VelMailAttachment> m_parts;
};

QByteArray VelMail::messageBytes(const QByteArray& data)
{
    // A mail-store message starts with a line holding only its byte count.
    const qsizetype lineEnd = data.indexOf('\n');
    // No line break (-1), an empty first line (0) or a long one cannot be a byte count, so the
    // data is taken as a bare message.
    if (lineEnd <= 0 || lineEnd > 24)
        return data;
    const QByteArray line = data.left(lineEnd).trimmed();
    bool ok = false;
    const qlonglong count = line.toLongLong(&ok);
    // toLongLong() accepts a sign, so "+12" would pass as a number without the explicit tests.
    if (!ok || count <= 0 || line.startsWith('+') || line.startsWith('-'))
        return data;
    const qsizetype start = lineEnd + 1;
    // After "120\n" the message starts at byte 4 and runs for 120 bytes; what follows is left out.
    // A count larger than the data is cut to what is there: 500 in 304 bytes gives 300.
    return data.mid(start, static_cast<qsizetype>(std::min<qlonglong>(count, data.size() - start)));
}

std::optional<VelMail> VelMail::fromData(const QByteArray& data)
{
    const QByteArray bytes = messageBytes(data);
    if (bytes.trimmed().isEmpty())
        return std::nullopt;
    ensureGMime();
    GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.object));
    g_mime_parser_set_format(parser.object, GMIME_FORMAT_MESSAGE);
    GObjectRef<GMimeMessage> message(g_mime_parser_construct_message(parser.object, nullptr));
    if (!message.object)
        return std::nullopt;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.object));
    // Bytes without a single header are not accepted as a mail, even when the parser made a
    // message object from them.
    if (!headers || g_mime_header_list_get_count(headers) == 0)
        return std::nullopt;

    VelMail mail;
    VelMailReader reader(mail);
    reader.readHeaders(message.object);
    reader.walk(g_mime_message_get_mime_part(message.object));
    reader.finish();
    VelLogger::shared().verbose(QStringLiteral("Mail read: %1 attachments, html body %2")
                                    .arg(mail.m_attachments.size())
                                    .arg(mail.m_bodyHTML ? QStringLiteral("yes") : QStringLiteral("no")));
    return mail;
}

QString VelMail::urlString() const
{
    if (m_messageId.isEmpty())
        return {};
    // The listed characters stay readable and others that are special in a URL are escaped:
    // "a/b@c" gives "mid:a%2Fb@c".
    return QStringLiteral("mid:") + QString::fromUtf8(QUrl::toPercentEncoding(m_messageId, "@!$&'()*+,;=:"));
}

QString htmlForPlainText(const QString& text)
{
    // Escaping keeps characters such as "<" in the mail from acting as markup, and pre-wrap shows
    // line breaks and runs of spaces as they were typed.
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>"
                          "<body><div style=\"white-space: pre-wrap; word-wrap: break-word;\">")
        + text.toHtmlEscaped() + QStringLiteral("</div></body></html>\n");
}
