/*
 * Drives a scanner through the SANE C library: it lists devices, opens one, reports what it offers
 * and scans a batch of pages into PNG data. open() has to succeed first, since the other calls
 * find a null handle otherwise and return empty or failed results. The calls belong on the scanner
 * thread, except cancel(), which is written to interrupt scan() from another thread. The two share
 * the flag m_cancelled, which scan() polls, and the handle, whose mutex keeps cancel() and close()
 * apart. Options are looked up by name at each use, because setting one may change others.
 */
#include "app/scanner/VelScanDevice.h"

#include "app/scanner/VelScanThread.h"
#include "platform/foundation/VelLog.h"

#include <QRegularExpression>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void logScanner(VelLogLevel level, const QString& message)
{
    VelLog::sharedObject()->logLevel(level, __FILE__, __func__, __LINE__, QStringLiteral("Scanner"), message);
}

QString statusText(SANE_Status status)
{
    return QString::fromUtf8(sane_strstatus(status));
}

// Gives the symbolic name for the log, while statusText() gives the readable text for results. The
// switch is on an int so that a value outside the enum still reaches the default: 42 becomes
// "status 42".
QString statusName(SANE_Status status)
{
    switch (int(status)) {
    case SANE_STATUS_GOOD: return QStringLiteral("SANE_STATUS_GOOD");
    case SANE_STATUS_UNSUPPORTED: return QStringLiteral("SANE_STATUS_UNSUPPORTED");
    case SANE_STATUS_CANCELLED: return QStringLiteral("SANE_STATUS_CANCELLED");
    case SANE_STATUS_DEVICE_BUSY: return QStringLiteral("SANE_STATUS_DEVICE_BUSY");
    case SANE_STATUS_INVAL: return QStringLiteral("SANE_STATUS_INVAL");
    case SANE_STATUS_EOF: return QStringLiteral("SANE_STATUS_EOF");
    case SANE_STATUS_JAMMED: return QStringLiteral("SANE_STATUS_JAMMED");
    case SANE_STATUS_NO_DOCS: return QStringLiteral("SANE_STATUS_NO_DOCS");
    case SANE_STATUS_COVER_OPEN: return QStringLiteral("SANE_STATUS_COVER_OPEN");
    case SANE_STATUS_IO_ERROR: return QStringLiteral("SANE_STATUS_IO_ERROR");
    case SANE_STATUS_NO_MEM: return QStringLiteral("SANE_STATUS_NO_MEM");
    case SANE_STATUS_ACCESS_DENIED: return QStringLiteral("SANE_STATUS_ACCESS_DENIED");
    default: return QStringLiteral("status %1").arg(int(status));
    }
}

QString fromSane(SANE_String_Const text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// A frame may not grow past this (a hand scanner that never ends, a backend gone wrong).
constexpr qint64 maximumFrameBytes = qint64(1) << 30;

// Pairs an option's number, which sane_control_option() needs, with its descriptor. The descriptor
// belongs to the backend and must not be used after the device is closed. A lookup that found
// nothing tests false, and its index means nothing.
struct Option {
    SANE_Int index = -1;
    const SANE_Option_Descriptor* descriptor = nullptr;
    explicit operator bool() const { return descriptor != nullptr; }
};

// Option 0 is skipped because SANE keeps the number of options there. The search ends at the first
// index without a descriptor. Group headings may have no name, hence the null check before
// comparing.
Option findOption(SANE_Handle handle, const char* name)
{
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (!d)
            return {};
        if (d->name && std::strcmp(d->name, name) == 0)
            return {i, d};
    }
}

// An option can exist and still refuse a value: it may be inactive under the present settings of
// other options, or changeable only on the device itself.
bool settable(const Option& option)
{
    return option && SANE_OPTION_IS_ACTIVE(option.descriptor->cap) && SANE_OPTION_IS_SETTABLE(option.descriptor->cap);
}

QStringList stringList(const Option& option)
{
    QStringList list;
    if (!option || option.descriptor->constraint_type != SANE_CONSTRAINT_STRING_LIST)
        return list;
    for (const SANE_String_Const* s = option.descriptor->constraint.string_list; s && *s; ++s)
        list.append(fromSane(*s));
    return list;
}

QString stringValue(SANE_Handle handle, const Option& option)
{
    if (!option || option.descriptor->type != SANE_TYPE_STRING || !SANE_OPTION_IS_ACTIVE(option.descriptor->cap))
        return {};
    // One zero byte beyond the announced size keeps the text terminated even if the backend fills
    // the whole buffer: a size of 32 gets 33 bytes.
    std::vector<char> buffer(size_t(std::max<SANE_Int>(option.descriptor->size, 1)) + 1, 0);
    if (sane_control_option(handle, option.index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) != SANE_STATUS_GOOD)
        return {};
    return QString::fromUtf8(buffer.data());
}

// A number option's value as a double (integers and fixed-point alike).
double numberValue(SANE_Handle handle, const Option& option)
{
    if (!option || !SANE_OPTION_IS_ACTIVE(option.descriptor->cap) || option.descriptor->size < SANE_Int(sizeof(SANE_Word)))
        return 0;
    // An option may hold an array, and the backend writes all of it, so the buffer has room for
    // the full size although only the first word is used. A size of 16 bytes gives 5 words.
    std::vector<SANE_Word> words(size_t(option.descriptor->size) / sizeof(SANE_Word) + 1, 0);
    if (sane_control_option(handle, option.index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
        return 0;
    return option.descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : double(words[0]);
}

// The same word means different numbers by type: 19660800 is 300 in a fixed-point option, which
// counts in 1/65536, and simply 19660800 in an integer option.
double toNumber(const Option& option, SANE_Word word)
{
    return option.descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : double(word);
}

SANE_Status setNumber(SANE_Handle handle, const Option& option, double value)
{
    // A fixed-point option keeps fractions, an integer option gets the nearest whole number: 2.5
    // stays 2.5 in the first and becomes 3 in the second. The backend may still adjust the value
    // and report success, as `info` is not looked at.
    SANE_Word word = option.descriptor->type == SANE_TYPE_FIXED ? SANE_FIX(value) : SANE_Word(std::lround(value));
    SANE_Int info = 0;
    return sane_control_option(handle, option.index, SANE_ACTION_SET_VALUE, &word, &info);
}

QList<double> wordList(const Option& option)
{
    QList<double> list;
    if (!option || option.descriptor->constraint_type != SANE_CONSTRAINT_WORD_LIST)
        return list;
    const SANE_Word* words = option.descriptor->constraint.word_list;
    // The first word is the count, not a value: {3, 75, 150, 300} yields 75, 150 and 300.
    for (SANE_Word i = 1; words && i <= words[0]; ++i)
        list.append(toNumber(option, words[i]));
    return list;
}

// Sets a geometry corner to the end of its range: the whole bed.
void setToRangeEnd(SANE_Handle handle, const char* name, bool maximum)
{
    const Option option = findOption(handle, name);
    if (!settable(option) || option.descriptor->constraint_type != SANE_CONSTRAINT_RANGE)
        return;
    const SANE_Range* range = option.descriptor->constraint.range;
    // The limit comes from the option's own range, so its unit, millimetres or pixels, does not
    // matter here. A refusal is only logged, and the scan goes on with the area the device has.
    const SANE_Status status = setNumber(handle, option, toNumber(option, maximum ? range->max : range->min));
    if (status != SANE_STATUS_GOOD)
        logScanner(VelLogLevel::Warning, QStringLiteral("The scan area's %1 could not be set: %2").arg(fromSane(name), statusText(status)));
}

// Red, Green and Blue are single-colour frames of which a page needs several. For another format
// the result is only a placeholder, so callers have to check `known` first.
VelScanFrame::Format formatOf(SANE_Frame frame, bool* known)
{
    *known = true;
    switch (int(frame)) {
    case SANE_FRAME_GRAY: return VelScanFrame::Format::Gray;
    case SANE_FRAME_RGB: return VelScanFrame::Format::RGB;
    case SANE_FRAME_RED: return VelScanFrame::Format::Red;
    case SANE_FRAME_GREEN: return VelScanFrame::Format::Green;
    case SANE_FRAME_BLUE: return VelScanFrame::Format::Blue;
    default:
        *known = false;
        return VelScanFrame::Format::Gray;
    }
}

}  // namespace

// Decides whether scan() goes on after the first page. "ADF Duplex" and "Automatic Document
// Feeder" match, "Flatbed" and an empty name do not; ADF must stand as a word of its own.
bool velScanIsFeederSource(const QString& source)
{
    static const QRegularExpression feeder(QStringLiteral("\\bADF\\b|feeder|automatic document|duplex"),
                                           QRegularExpression::CaseInsensitiveOption);
    return feeder.match(source).hasMatch();
}

VelScanDevice::~VelScanDevice()
{
    // Only the scanner thread talks to the library; a device that ends elsewhere (the thread
    // already stopped at quit) leaves its handle to the library's exit.
    if (VelScanThread::shared().isCurrentThread())
        close();
}

QList<VelScanDeviceInfo> VelScanDevice::discover(QString* error)
{
    QList<VelScanDeviceInfo> devices;
    const SANE_Device** list = nullptr;
    // SANE_FALSE asks for network scanners too, not only local ones. If no device is found, the
    // list is empty and `error` stays untouched, which tells this case from a failure.
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) {
        if (error)
            *error = statusText(status);
        return devices;
    }
    // The list belongs to the library and lasts only until the next query, so the texts are copied
    // out.
    for (const SANE_Device** d = list; d && *d; ++d)
        devices.append({fromSane((*d)->name), fromSane((*d)->vendor), fromSane((*d)->model), fromSane((*d)->type)});
    return devices;
}

bool VelScanDevice::open(const QString& name, QString* error)
{
    // The former device is closed even if the new one then fails to open, so a failure leaves no
    // device open.
    close();
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name.toUtf8().constData(), &handle);
    if (status != SANE_STATUS_GOOD) {
        if (error)
            *error = statusText(status);
        logScanner(VelLogLevel::Warning, QStringLiteral("The scanner could not be opened: %1").arg(statusName(status)));
        return false;
    }
    // The lock is taken only to store the handle, not during sane_open(). A cancel() in the
    // meantime finds a null handle and just sets the flag.
    std::lock_guard lock(m_handleMutex);
    m_handle = handle;
    return true;
}

bool VelScanDevice::isOpen() const
{
    std::lock_guard lock(m_handleMutex);
    return m_handle != nullptr;
}

void VelScanDevice::close()
{
    // Held across sane_close() so that cancel() on another thread cannot use a handle that is
    // being freed: it either finishes first or fails to get the lock.
    std::lock_guard lock(m_handleMutex);
    if (!m_handle)
        return;
    sane_close(m_handle);
    m_handle = nullptr;
}

void VelScanDevice::cancel()
{
    // Set before the lock is tried, so scan() learns of the cancel even when sane_cancel() is not
    // reached. The flag stops it between steps; sane_cancel() can end a read that is under way.
    m_cancelled = true;
    // Never waits: the handle is only locked while it is opened or closed, and then there is
    // nothing to cancel.
    std::unique_lock lock(m_handleMutex, std::try_to_lock);
    if (lock.owns_lock() && m_handle)
        sane_cancel(m_handle);
}

VelScanCapabilities VelScanDevice::capabilities()
{
    VelScanCapabilities caps;
    SANE_Handle handle = m_handle;
    if (!handle)
        return caps;
    const Option mode = findOption(handle, SANE_NAME_SCAN_MODE);
    caps.modes = stringList(mode);
    caps.currentMode = stringValue(handle, mode);
    const Option source = findOption(handle, SANE_NAME_SCAN_SOURCE);
    caps.sources = stringList(source);
    caps.currentSource = stringValue(handle, source);
    const Option depth = findOption(handle, SANE_NAME_BIT_DEPTH);
    // Some devices have no line art mode but offer Gray with a depth of 1 bit. Modes {Gray, Color}
    // with depths {1, 8} give true; scan() then gets black and white by setting the depth to 1.
    caps.lineArtByDepth = !caps.modes.contains(QStringLiteral(SANE_VALUE_SCAN_MODE_LINEART)) &&
                          caps.modes.contains(QStringLiteral(SANE_VALUE_SCAN_MODE_GRAY)) && wordList(depth).contains(1.0);

    const Option resolution = findOption(handle, SANE_NAME_SCAN_RESOLUTION);
    if (resolution) {
        caps.currentResolution = int(std::lround(numberValue(handle, resolution)));
        if (resolution.descriptor->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            for (double value : wordList(resolution)) {
                if (value <= velScanMaximumResolution)
                    caps.resolutions.append(int(std::lround(value)));
            }
        } else if (resolution.descriptor->constraint_type == SANE_CONSTRAINT_RANGE) {
            // A range could mean hundreds of values, so only common ones that the device can take
            // exactly are offered. With low 75, high 300 and quant 75, 100 is dropped for its
            // remainder of 25, and 75, 150 and 300 remain. A quant of 0 means there are no steps
            // to keep to.
            const SANE_Range* range = resolution.descriptor->constraint.range;
            const double low = toNumber(resolution, range->min);
            const double high = std::min<double>(toNumber(resolution, range->max), velScanMaximumResolution);
            const double quant = toNumber(resolution, range->quant);
            for (int value : {50, 75, 100, 150, 200, 300, 400, 600}) {
                if (value < low || value > high)
                    continue;
                if (quant > 0 && std::fmod(value - low, quant) > 1e-6)
                    continue;
                caps.resolutions.append(value);
            }
            // A narrow range may miss all the common values: 240 to 240 offers just 240. If the
            // device's minimum lies above the maximum allowed here, the list stays empty.
            if (caps.resolutions.isEmpty() && low <= high)
                caps.resolutions.append(int(std::lround(low)));
        }
        // Sorted first because std::unique only removes equal neighbours: {300, 75, 300} becomes
        // {75, 300}. Rounding can produce such duplicates too.
        std::sort(caps.resolutions.begin(), caps.resolutions.end());
        caps.resolutions.erase(std::unique(caps.resolutions.begin(), caps.resolutions.end()), caps.resolutions.end());
    }
    return caps;
}

// Takes the value as text and converts it by the option's type. `error` may be null and is written
// only on failure. Without an open device the option counts as missing.
bool VelScanDevice::setOption(const QString& name, const QString& value, QString* error)
{
    SANE_Handle handle = m_handle;
    const QByteArray key = name.toUtf8();
    const Option option = handle ? findOption(handle, key.constData()) : Option{};
    if (!option) {
        if (error)
            *error = QStringLiteral("the device has no option %1").arg(name);
        return false;
    }
    if (!settable(option)) {
        if (error)
            *error = QStringLiteral("the option %1 cannot be set now").arg(name);
        return false;
    }
    // The starting value stands as the result when the device is never asked: for a number that
    // cannot be parsed and for a group, which is only a heading.
    SANE_Status status = SANE_STATUS_INVAL;
    SANE_Int info = 0;
    switch (option.descriptor->type) {
    case SANE_TYPE_BOOL: {
        const QString v = value.trimmed().toLower();
        // "yes", "true" and "1" switch on, whatever their case and surrounding blanks. Other text
        // switches off without an error.
        SANE_Bool on = (v == u"yes" || v == u"true" || v == u"1") ? SANE_TRUE : SANE_FALSE;
        status = sane_control_option(handle, option.index, SANE_ACTION_SET_VALUE, &on, &info);
        break;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (ok)
            status = setNumber(handle, option, number);
        break;
    }
    case SANE_TYPE_STRING: {
        const QByteArray text = value.toUtf8();
        // At least the announced size, because the backend may use that many bytes, and always one
        // more than the text for the terminating zero. With a size of 10, "Gray" gets 10 bytes and
        // a 12-byte text gets 13.
        std::vector<char> buffer(size_t(std::max<SANE_Int>(option.descriptor->size, SANE_Int(text.size()) + 1)), 0);
        std::memcpy(buffer.data(), text.constData(), size_t(text.size()));
        status = sane_control_option(handle, option.index, SANE_ACTION_SET_VALUE, buffer.data(), &info);
        break;
    }
    case SANE_TYPE_BUTTON:
        status = sane_control_option(handle, option.index, SANE_ACTION_SET_VALUE, nullptr, &info);
        break;
    case SANE_TYPE_GROUP:
        break;
    }
    if (status != SANE_STATUS_GOOD) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(name, statusText(status));
        return false;
    }
    return true;
}

// Runs on the calling thread until the batch ends, handing over each page before the next one
// starts. From the first page on, each way out calls sane_cancel(), which SANE also requires after
// a normal end. Pages delivered before a failure or cancel stay counted in the outcome.
VelScanOutcome VelScanDevice::scan(const VelScanSettings& settings, const std::function<void(const QByteArray& png)>& page,
                                   const std::function<void(const Progress&)>& progress)
{
    VelScanOutcome outcome;
    SANE_Handle handle = m_handle;
    auto fail = [&](const QString& what, const QString& status) {
        outcome.kind = VelScanOutcome::Kind::Failed;
        outcome.what = what;
        outcome.status = status;
        return outcome;
    };
    if (!handle)
        return fail(QStringLiteral("open"), QStringLiteral("no device"));

    // The view's own options first, then what the caller adds.
    QString error;
    const bool lineArt = settings.lineArt && !settings.mode.isEmpty();
    // The order matters: the source and the mode can change which later options are active and
    // what values they take. A refused option is logged and the scan continues with the device's
    // own value.
    if (!settings.source.isEmpty() && !setOption(QStringLiteral(SANE_NAME_SCAN_SOURCE), settings.source, &error))
        logScanner(VelLogLevel::Warning, error);
    if (!settings.mode.isEmpty() && !setOption(QStringLiteral(SANE_NAME_SCAN_MODE), settings.mode, &error))
        logScanner(VelLogLevel::Warning, error);
    if (settable(findOption(handle, SANE_NAME_BIT_DEPTH))) {
        const QList<double> depths = wordList(findOption(handle, SANE_NAME_BIT_DEPTH));
        const int depth = lineArt ? 1 : 8;
        // The depth is touched only if the device lists it. A device with {8, 16} keeps its
        // present depth for line art.
        if (depths.contains(double(depth)) && !setOption(QStringLiteral(SANE_NAME_BIT_DEPTH), QString::number(depth), &error))
            logScanner(VelLogLevel::Warning, error);
    }
    if (settings.resolution > 0 && !setOption(QStringLiteral(SANE_NAME_SCAN_RESOLUTION), QString::number(settings.resolution), &error))
        logScanner(VelLogLevel::Warning, error);
    // These come after the view's options, so an extra resolution replaces the one set above. The
    // area set below still overrides corners given here.
    for (const VelScanOption& option : settings.extraOptions) {
        if (!setOption(option.name, option.value, &error))
            logScanner(VelLogLevel::Warning, error);
    }
    // The whole bed, last: the source and other options may change the area's limits, and
    // devices differ in the area they scan unless told.
    setToRangeEnd(handle, SANE_NAME_SCAN_TL_X, false);
    setToRangeEnd(handle, SANE_NAME_SCAN_TL_Y, false);
    setToRangeEnd(handle, SANE_NAME_SCAN_BR_X, true);
    setToRangeEnd(handle, SANE_NAME_SCAN_BR_Y, true);

    // Read back from the device, since the requested source may have been refused or none
    // requested. A device without a source option gives an empty text and so counts as having no
    // feeder.
    const bool feeder = velScanIsFeederSource(stringValue(handle, findOption(handle, SANE_NAME_SCAN_SOURCE)));
    std::vector<SANE_Byte> buffer(64 * 1024);
    auto stopped = [&] { return m_cancelled.load() || VelScanThread::shared().isStopping(); };

    for (int pageIndex = 0;; ++pageIndex) {
        // The key is the number of pages already done: options under 1 are set after the first
        // page and before the second.
        if (pageIndex > 0 && settings.optionsAfterPages.contains(pageIndex)) {
            for (const VelScanOption& option : settings.optionsAfterPages.value(pageIndex)) {
                if (!setOption(option.name, option.value, &error))
                    logScanner(VelLogLevel::Warning, error);
            }
        }
        QList<VelScanFrame> frames;
        bool lastFrame = false;
        // A page is complete when the device marks a frame as its last. Gray and RGB pages usually
        // take one frame, separate colour passes one for each colour.
        while (!lastFrame) {
            if (stopped()) {
                outcome.kind = VelScanOutcome::Kind::Cancelled;
                sane_cancel(handle);
                return outcome;
            }
            const SANE_Status started = sane_start(handle);
            // Only at the start of a page does this mean the end of the batch. A feeder that is
            // empty from the beginning thus ends with 0 pages and no failure, while running out
            // between two frames of a page is an error.
            if (started == SANE_STATUS_NO_DOCS && frames.isEmpty() && (pageIndex > 0 || feeder)) {
                // The feeder is empty: the batch is complete.
                sane_cancel(handle);
                return outcome;
            }
            // After a stop request the device may answer with some other error, which still counts
            // as cancelled and not as a failure.
            if (started == SANE_STATUS_CANCELLED || (started != SANE_STATUS_GOOD && stopped())) {
                outcome.kind = VelScanOutcome::Kind::Cancelled;
                sane_cancel(handle);
                return outcome;
            }
            if (started != SANE_STATUS_GOOD) {
                logScanner(VelLogLevel::Error, QStringLiteral("Starting page %1 failed: %2").arg(pageIndex + 1).arg(statusName(started)));
                sane_cancel(handle);
                return fail(QStringLiteral("start"), statusText(started));
            }
            // Read after the start: before it the parameters are estimates.
            SANE_Parameters parameters{};
            const SANE_Status got = sane_get_parameters(handle, &parameters);
            bool known = false;
            VelScanFrame frame;
            frame.format = formatOf(parameters.format, &known);
            if (got != SANE_STATUS_GOOD || !known) {
                logScanner(VelLogLevel::Error, QStringLiteral("Page %1 has parameters that cannot be read: %2, frame format %3")
                                                   .arg(pageIndex + 1).arg(statusName(got)).arg(int(parameters.format)));
                sane_cancel(handle);
                return fail(QStringLiteral("parameters"), got != SANE_STATUS_GOOD ? statusText(got) : QStringLiteral("unsupported frame format"));
            }
            frame.lastFrame = parameters.last_frame == SANE_TRUE;
            frame.bytesPerLine = parameters.bytes_per_line;
            frame.pixelsPerLine = parameters.pixels_per_line;
            frame.lines = parameters.lines;
            frame.depth = parameters.depth;
            Progress step;
            step.page = pageIndex + 1;
            // SANE gives -1 lines when the length is not known beforehand; 0 then stands for
            // unknown. Otherwise it is the size of this frame: 3508 lines of 7440 bytes make
            // 26099520. The cast comes before the product to keep it in 64 bits.
            step.expected = parameters.lines > 0 ? qint64(parameters.lines) * parameters.bytes_per_line : 0;
            // The announced size is the device's word: room for it only up to a sane amount.
            if (parameters.lines > 0)
                frame.data.reserve(qsizetype(std::min<qint64>(step.expected, qint64(128) << 20)));
            qint64 lastReported = -1;
            for (;;) {
                SANE_Int length = 0;
                const SANE_Status read = sane_read(handle, buffer.data(), SANE_Int(buffer.size()), &length);
                if (read == SANE_STATUS_GOOD) {
                    if (length > 0)
                        frame.data.append(reinterpret_cast<const char*>(buffer.data()), length);
                    if (frame.data.size() > maximumFrameBytes) {
                        logScanner(VelLogLevel::Error, QStringLiteral("Page %1 grew beyond %2 bytes").arg(pageIndex + 1).arg(maximumFrameBytes));
                        sane_cancel(handle);
                        return fail(QStringLiteral("read"), QStringLiteral("the page is too large"));
                    }
                    step.bytes = frame.data.size();
                    // Reports about every fiftieth of the frame instead of at each read. For
                    // 26099520 bytes the step is 521990, so with full 64 KiB reads the first
                    // report follows the eighth. With an unknown size each successful read
                    // reports.
                    if (progress && (step.expected == 0 || step.bytes - lastReported >= step.expected / 50)) {
                        progress(step);
                        lastReported = step.bytes;
                    }
                    continue;
                }
                // Ends the frame, not the page; whether another frame follows was stated in the
                // parameters.
                if (read == SANE_STATUS_EOF)
                    break;
                // Counts as the normal end only while nothing of this page has arrived. Later it
                // would mean a torn page and falls through to the failure below.
                if (read == SANE_STATUS_NO_DOCS && frames.isEmpty() && frame.data.isEmpty()) {
                    // The page's first read found the feeder empty.
                    sane_cancel(handle);
                    return outcome;
                }
                if (read == SANE_STATUS_CANCELLED || stopped()) {
                    outcome.kind = VelScanOutcome::Kind::Cancelled;
                    sane_cancel(handle);
                    return outcome;
                }
                logScanner(VelLogLevel::Error, QStringLiteral("Reading page %1 failed: %2").arg(pageIndex + 1).arg(statusName(read)));
                sane_cancel(handle);
                return fail(QStringLiteral("read"), statusText(read));
            }
            lastFrame = frame.lastFrame;
            frames.append(std::move(frame));
        }
        // Checked before the costly assembly. A page that was read completely but cancelled here
        // is not delivered.
        if (stopped()) {
            outcome.kind = VelScanOutcome::Kind::Cancelled;
            sane_cancel(handle);
            return outcome;
        }
        QString assembly;
        const QImage image = velAssembleScanPage(frames, &assembly);
        // The raw frames can be large, so they are let go before the encoding needs memory of its
        // own.
        frames.clear();
        const QByteArray png = image.isNull() ? QByteArray() : velEncodePng(image);
        // Covers both failures: an image that could not be assembled, explained in `assembly`, and
        // one that could not be encoded, for which `assembly` may be empty.
        if (png.isEmpty()) {
            logScanner(VelLogLevel::Error, QStringLiteral("Page %1 could not be made into an image: %2").arg(pageIndex + 1).arg(assembly));
            sane_cancel(handle);
            return fail(QStringLiteral("image"), assembly.isEmpty() ? QStringLiteral("the image could not be encoded") : assembly);
        }
        page(png);
        ++outcome.pages;
        // Without a feeder the next start would scan the same sheet again, so one page ends the
        // batch. With one, the loop goes on without sane_cancel(), which would end the batch,
        // until the device reports no more documents.
        if (!feeder) {
            sane_cancel(handle);
            return outcome;
        }
    }
}
