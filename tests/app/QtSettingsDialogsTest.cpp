/*
 * Tests the three dialogs of QtSettingsDialogs by answering each modal box from inside its own
 * event loop. whenModal queues a zero-delay timer before the blocking call. The timer fires once
 * the dialog's nested loop is running, waits for the active modal widget, checks its texts,
 * buttons and options, and then clicks, accepts or rejects it so that the blocking call returns
 * the value under test. Each test therefore calls whenModal before the dialog method, once for
 * every dialog it opens.
 */
#include "QtSettingsDialogs.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace kaviplex::test {
namespace {

// Answers the modal dialog that the next call opens.
void whenModal(std::function<void(QWidget*)> answer) {
    // The timer runs after whenModal has returned, so answer is captured by value. A zero delay is
    // enough because the timer only fires once the caller's blocking dialog is processing events.
    QTimer::singleShot(0, [answer] {
        QWidget* modal = nullptr;
        // qWaitFor keeps processing events while it polls, and the assignment inside the predicate
        // keeps the widget it found. If no dialog appears within 5000 ms, a non-fatal failure is
        // recorded and nothing is answered.
        if (!QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 5000))
            return ADD_FAILURE() << "no modal dialog";
        answer(modal);
    });
}

TEST(QtSettingsDialogs, ConfirmationOffersTheConfirmingButtonFirst) {
    QtSettingsDialogs dialogs;
    // Opens the same dialog twice, answering once with the confirming button and once with the
    // other, so confirm must report exactly which one was clicked.
    for (bool chooseFirst : {true, false}) {
        whenModal([chooseFirst](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_EQ(box->text(), "Remove \"Shots\"?");
            EXPECT_EQ(box->informativeText(), "Nothing else.");
            const QList<QAbstractButton*> buttons = box->buttons();
            ASSERT_EQ(buttons.size(), 2);
            QAbstractButton* first = nullptr;
            for (QAbstractButton* button : buttons) {
                // The confirming button is identified by its AcceptRole, not by its position in
                // buttons().
                if (box->buttonRole(button) == QMessageBox::AcceptRole)
                    first = button;
            }
            ASSERT_NE(first, nullptr);
            // confirm is given a single ampersand (see the call below). Qt reads a lone & as a
            // mnemonic marker, so the label must hold it doubled for the ampersand to show.
            EXPECT_EQ(first->text(), "Remove && Clear Index") << "shown as a plain ampersand";
            // As the default button, the confirming one is what Return would press.
            EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), first);
            for (QAbstractButton* button : buttons) {
                // With chooseFirst true this clicks the confirming button. With false it clicks
                // the only other one, since there are exactly two.
                if ((button == first) == chooseFirst)
                    button->click();
            }
        });
        // Blocks until the timer's answer clicks a button; true must mean the confirming one was
        // chosen.
        EXPECT_EQ(dialogs.confirm("Remove \"Shots\"?", "Nothing else.", "Remove & Clear Index", "Cancel"), chooseFirst);
    }
}

TEST(QtSettingsDialogs, NoticeShowsItsTextsWithOneButton) {
    QtSettingsDialogs dialogs;
    whenModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Directory already covered");
        EXPECT_EQ(box->informativeText(), "/a/<b> is inside /a, which is already being watched.");
        // The path contains "<b>", which rich text would swallow as a tag.
        EXPECT_EQ(box->textFormat(), Qt::PlainText) << "paths are never markup";
        ASSERT_EQ(box->buttons().size(), 1);
        // Clicking the single button closes the box, so showNotice can return.
        box->buttons().front()->click();
    });
    dialogs.showNotice("Directory already covered", "/a/<b> is inside /a, which is already being watched.");
}

TEST(QtSettingsDialogs, ChooserStartsAtHomeAndPicksOneFolderOrNone) {
    TempDir folder;
    TempDir home;
    // HOME points at an empty temporary directory, so the chooser's starting folder can be
    // compared with a known path.
    ScopedEnv homeEnv("HOME", home.path().string());
    QtSettingsDialogs dialogs;
    for (bool accept : {true, false}) {
        // Capturing by reference works here because the answer runs during chooseDirectory, within
        // the same loop iteration.
        whenModal([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
            EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
            EXPECT_EQ(chooser->windowTitle(), "Choose a directory to watch for screenshots");
            EXPECT_EQ(chooser->directory().absolutePath(), QString::fromStdString(home.path().string()))
                << "not the working directory";
            // Rejecting must make chooseDirectory return an empty result.
            if (!accept)
                return chooser->reject();
            // Points the chooser at the folder and selects it, so that accepting returns exactly
            // that path.
            chooser->setDirectory(QString::fromStdString(folder.path().string()));
            chooser->selectFile(QString::fromStdString(folder.path().string()));
            QMetaObject::invokeMethod(chooser, "accept");
        });
        const auto chosen = dialogs.chooseDirectory("Choose a directory to watch for screenshots");
        if (accept)
            EXPECT_EQ(chosen, QString::fromStdString(folder.path().string()));
        else
            EXPECT_FALSE(chosen);
    }
}

}  // namespace
}  // namespace kaviplex::test
