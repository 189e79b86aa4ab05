// E-mail messages from any bytes. Reading must never crash or run away, and whatever a message
// yields must hold together: every attachment has a name and a type, and every inline part is
// found under the Content-ID it carries.
#include "platform/mail/VelMail.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<VelMail> mail = VelMail::fromData(input);
    if (!mail)
        return 0;
    for (const VelMailAttachment& attachment : mail->attachments())
        if (attachment.fileName.isEmpty() || attachment.mimeType.isEmpty())
            std::abort();
    for (auto it = mail->inlineParts().cbegin(); it != mail->inlineParts().cend(); ++it)
        if (it.key() != it.value().contentId)
            std::abort();
    return 0;
}
