/*
 * Converts between byte paths, text and file: URLs without losing bytes. toText decodes the
 * longest valid UTF-8 run, maps the next byte to U+DC00 plus that byte, and repeats. toBytes
 * reverses this by turning each unpaired code unit from U+DC80 to U+DCFF back into its byte and
 * encoding every other run as UTF-8. toUrl percent-encodes every byte except '/', and fromUrl
 * decodes the encoded path back to bytes.
 */
#include "FilePath.h"

#include "Text.h"

#include <string_view>

namespace kaviplex::FilePath {
namespace {

constexpr char16_t escapedByteBase = 0xDC00;

}  // namespace

QString toText(const std::string& path) {
    QString text;
    for (std::string_view rest = path; !rest.empty();) {
        std::size_t valid = 0;
        // A sequence length of zero ends the valid run.
        while (const std::size_t length = Text::utf8SequenceLength(rest.substr(valid)))
            valid += length;
        text += QString::fromUtf8(rest.data(), static_cast<qsizetype>(valid));
        rest.remove_prefix(valid);
        if (!rest.empty()) {
            // For example, a lone byte 0xFF becomes U+DCFF and the scan resumes at the next byte.
            text += QChar(static_cast<char16_t>(escapedByteBase + static_cast<unsigned char>(rest[0])));
            rest.remove_prefix(1);
        }
    }
    return text;
}

std::string toBytes(const QString& text) {
    std::string path;
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        path += QStringView(text).mid(runStart, end - runStart).toUtf8().toStdString();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // An escaped byte is a lone low surrogate: none before it is a high one.
        const bool paired = i > 0 && text[i - 1].isHighSurrogate();
        if (unit >= escapedByteBase + 0x80 && unit <= escapedByteBase + 0xFF && !paired) {
            flushRun(i);
            // For example, an unpaired U+DCFF is written back as the single byte 0xFF.
            path += static_cast<char>(unit - escapedByteBase);
            runStart = i + 1;
        }
    }
    flushRun(text.size());
    return path;
}

QUrl toUrl(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::optional<std::string> fromUrl(const QUrl& url) {
    if (!url.isLocalFile())
        return std::nullopt;
    // The fully encoded path keeps every percent escape, so decoding it yields the exact original
    // bytes rather than Qt's decoded text.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace kaviplex::FilePath
