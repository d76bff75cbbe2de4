#include "QtSettingsDialogs.h"

#include "FilePath.h"
#include "Paths.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace kaviplex {

std::optional<QString> QtSettingsDialogs::chooseDirectory(const QString& message) {
    // It starts in the home folder, not wherever the program was started.
    // As a URL, which keeps the bytes of a name that is not UTF-8 when the
    // desktop's own dialog chose it.
    const QUrl url = QFileDialog::getExistingDirectoryUrl(nullptr, message, FilePath::toUrl(Paths::homeDirectory()),
                                                          QFileDialog::ShowDirsOnly, {"file"});
    const std::optional<std::string> path = FilePath::fromUrl(url);
    if (!path || path->empty())
        return std::nullopt;
    return FilePath::toText(*path);
}

void QtSettingsDialogs::showNotice(const QString& message, const QString& informativeText) {
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(informativeText);
    box.exec();
}

bool QtSettingsDialogs::confirm(const QString& message, const QString& informativeText, const QString& confirmButton,
                                const QString& cancelButton) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(informativeText);
    // A lone "&" in a button title would mark a mnemonic instead of showing.
    auto* first = box.addButton(QString(confirmButton).replace("&", "&&"), QMessageBox::AcceptRole);
    box.addButton(QString(cancelButton).replace("&", "&&"), QMessageBox::RejectRole);
    box.setDefaultButton(first);
    box.exec();
    return box.clickedButton() == first;
}

}  // namespace kaviplex
