#include "apperror/handlererror.h"
#include "imageio/png.h"
#include "testapp.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QKeySequence>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>

namespace raylight {
namespace {

const char* const okAbortLines = "\n\nPress OK to ignore and risk data corruption.\n"
                                 "Press Abort to kill the program.";

struct TextCase {
    const char* message;
    const char* firstLine;

    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.message; }
};

class ErrorDialogText : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorDialogText, EndsTheMessageWithOneFullStop) {
    EXPECT_EQ(errorDialogText(QString::fromUtf8(GetParam().message)).toStdString(),
              std::string(GetParam().firstLine) + okAbortLines);
}

const TextCase textCases[] = {
    {"Unable to create file \"light-2020-02-01-09h05mn03.png\"",
     "Unable to create file \"light-2020-02-01-09h05mn03.png\"."},
    {"Stream write error", "Stream write error."},
    {"Already ended.", "Already ended."},
    {"Ends in a question?", "Ends in a question?."},
    {"/maps/a<b>&c.png: not a PNG file", "/maps/a<b>&c.png: not a PNG file."},
};

INSTANTIATE_TEST_SUITE_P(Messages, ErrorDialogText, testing::ValuesIn(textCases));

// At start-up there is no window to go back to and nothing to ignore: the box is the message
// alone, with OK alone.
class StartErrorBox : public testing::TestWithParam<TextCase> {};

TEST_P(StartErrorBox, ShowsTheMessageWithOkAlone) {
    QMessageBox box;
    setUpStartErrorBox(box, QStringLiteral("raylight"), QString::fromUtf8(GetParam().message));

    EXPECT_EQ(box.text().toStdString(), GetParam().firstLine);
    EXPECT_EQ(box.windowTitle().toStdString(), "raylight");
    EXPECT_EQ(box.icon(), QMessageBox::Critical);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box.buttons().size(), 1);
    EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Ok));
    EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Ok));
}

INSTANTIATE_TEST_SUITE_P(Messages, StartErrorBox, testing::ValuesIn(textCases));

TEST(ErrorDialogTitle, IsTheProgramFileNameWithoutExtension) {
    EXPECT_EQ(programTitle("/usr/bin/raylight").toStdString(), "raylight");
    EXPECT_EQ(programTitle("C:/Programs/raylight.exe").toStdString(), "raylight");
    EXPECT_EQ(programTitle("/opt/ray.light-1/ray.light.bin").toStdString(), "ray.light");
}

// An error of each kind that a handler may raise, and the first line the dialog shows for it.
struct FailingHandler {
    const char* what;
    std::function<void()> raise;
    const char* message;

    friend void PrintTo(const FailingHandler& c, std::ostream* out) { *out << c.what; }
};

// Raises from a timer's handler, then waits for a later event that comes once no dialog is
// open; returns whether that event ran.
bool nextEventRunsAfter(const std::function<void()>& raise) {
    QEventLoop loop;
    bool raised = false;
    bool nextRan = false;
    QTimer failing;
    failing.setSingleShot(true);
    QObject::connect(&failing, &QTimer::timeout, [&] {
        raised = true;
        raise();
    });
    QTimer next;
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (!raised || QApplication::activeModalWidget() != nullptr)
            return;
        nextRan = true;
        loop.quit();
    });
    failing.start(0);
    next.start(20);
    bool timedOut = false;
    QTimer::singleShot(10000, &loop, [&] {
        timedOut = true;
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->close();
        loop.quit();
    });
    loop.exec();
    return nextRan && !timedOut;
}

class ErrorDialogOk : public testing::TestWithParam<FailingHandler> {};

// OK: the failed handler is over and the program goes on with the next event.
TEST_P(ErrorDialogOk, ShowsTheMessageAndGoesOn) {
    int dialogs = 0;
    test::ScopedErrorPrompt prompt([&](QMessageBox& box) {
        ++dialogs;
        EXPECT_EQ(box.windowTitle().toStdString(), "behaviour_tests");
        EXPECT_EQ(box.text().toStdString(), std::string(GetParam().message) + okAbortLines);
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok | QMessageBox::Abort);
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Ok));
        EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Ok));
        return QMessageBox::Ok;
    });

    EXPECT_TRUE(nextEventRunsAfter(GetParam().raise));
    EXPECT_EQ(dialogs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorDialogOk,
    testing::Values(
        FailingHandler{"ImageError",
                       [] {
                           throw imageio::ImageError(
                               "Unable to create file \"light-2020-02-01-09h05mn03.png\"");
                       },
                       "Unable to create file \"light-2020-02-01-09h05mn03.png\"."},
        FailingHandler{"RuntimeError", [] { throw std::runtime_error("No timers available"); },
                       "No timers available."},
        FailingHandler{"NotAnException", [] { throw 42; }, "Unknown error."}),
    [](const testing::TestParamInfo<FailingHandler>& info) {
        return std::string(info.param.what);
    });

// A button whose handler fails shows the dialog once the click has been handled to its end,
// from the event loop, and keeps working after OK.
TEST(ErrorDialog, ButtonStillWorksAfterOk) {
    int dialogs = 0;
    test::ScopedErrorPrompt prompt([&](QMessageBox& box) {
        ++dialogs;
        EXPECT_EQ(box.text().toStdString(), std::string("Stream write error.") + okAbortLines);
        return QMessageBox::Ok;
    });
    QPushButton button(QStringLiteral("Run"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, reportingErrors([&] {
        ++clicks;
        throw imageio::ImageError("Stream write error");
    }));
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(dialogs, 0) << "the dialog came inside the click";
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs == 1; }));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs == 2; }));

    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(button.isDown());
}

// Presses a key on the error dialog as soon as it shows.
class DialogKeyPress {
public:
    explicit DialogKeyPress(Qt::Key key) {
        QObject::connect(&poll_, &QTimer::timeout, [this, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            poll_.stop();
            pressed_ = true;
            QTest::keyClick(box, key);
        });
        poll_.start(10);
    }
    bool pressed() const { return pressed_; }

private:
    QTimer poll_;
    bool pressed_ = false;
};

class ErrorDialogKeys : public testing::TestWithParam<Qt::Key> {};

// The real dialog, shown modally: Enter takes the default and Escape means OK too.
TEST_P(ErrorDialogKeys, AnswerOk) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    test::ScopedErrorPrompt prompt([&](QMessageBox& box) {
        answer = Application::askModally(box);
        // Abort would end this test program with exit code 0.
        return QMessageBox::Ok;
    });
    const DialogKeyPress press(GetParam());

    EXPECT_TRUE(nextEventRunsAfter([] { throw std::runtime_error("Stream write error"); }));
    EXPECT_TRUE(press.pressed());
    EXPECT_EQ(answer, QMessageBox::Ok);
}

INSTANTIATE_TEST_SUITE_P(Keys, ErrorDialogKeys,
                         testing::Values(Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter),
                         [](const testing::TestParamInfo<Qt::Key>& info) {
                             return QKeySequence(info.param).toString().toStdString();
                         });

class StartErrorBoxKeys : public testing::TestWithParam<Qt::Key> {};

// The real box, shown modally as the program does at start-up: Enter and Escape close it.
TEST_P(StartErrorBoxKeys, CloseIt) {
    QMessageBox box;
    setUpStartErrorBox(box, QStringLiteral("raylight"), QStringLiteral("map.png: cannot open"));
    const DialogKeyPress press(GetParam());
    QTimer::singleShot(10000, &box, [&box] { box.done(QMessageBox::NoButton); });

    EXPECT_EQ(box.exec(), QMessageBox::Ok);
    EXPECT_TRUE(press.pressed());
}

INSTANTIATE_TEST_SUITE_P(Keys, StartErrorBoxKeys,
                         testing::Values(Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter),
                         [](const testing::TestParamInfo<Qt::Key>& info) {
                             return QKeySequence(info.param).toString().toStdString();
                         });

// The child clicks Abort on the real dialog and reports each dialog it saw on its output.
TEST(ErrorDialog, AbortEndsTheProgramAtOnceWithExitCodeZero) {
    const test::ProcessResult child = test::runProcess(
        {QCoreApplication::applicationDirPath().toStdString() + "/behaviour_abort_child"},
        {.limit = std::chrono::seconds(30)});

    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.out,
              std::string("dialog\nbehaviour_abort_child\nDisk on fire.") + okAbortLines + "\n");
}

} // namespace
} // namespace raylight
