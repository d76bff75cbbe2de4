#pragma once
// A file's path is bytes, and the program keeps it as bytes (std::string).
// Qt's own conversions (QString::fromStdString, QFile::decodeName) replace
// the bytes of a name that is not UTF-8, which then names a file that does
// not exist; these conversions keep every byte, so such a file is opened,
// shown in the file manager and previewed all the same.
#include <QString>
#include <QUrl>

#include <optional>
#include <string>

namespace kaviplex::FilePath {

// The path as text: its UTF-8 decoded, and each byte outside UTF-8 as the
// lone surrogate U+DC00 + byte, which no UTF-8 decodes to; toBytes() takes it
// back to that byte. A person sees such a byte as an unknown character.
QString toText(const std::string& path);
std::string toBytes(const QString& text);

// The file: URL of the path, its bytes percent-encoded, so the URL's encoded
// form (what xdg-open and the file manager get) carries them exactly.
QUrl toUrl(const std::string& path);
// The path of a local file's URL as bytes; none for any other URL.
std::optional<std::string> fromUrl(const QUrl& url);

}  // namespace kaviplex::FilePath
