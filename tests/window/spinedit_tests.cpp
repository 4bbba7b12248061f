// The four spin boxes: ranges and start values, typing, pasting, stepping, and when they
// report a change.
#include "tests/support/windowtest.h"

#include "lighting/lighting.h"
#include "window/spinedit.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <memory>
#include <stdexcept>

namespace {

using raylight::SpinEdit;

TEST_F(WindowTest, SpinBoxesStartWithTheirRangesStepsAndValues) {
    struct Row {
        const char* name;
        double minimum, maximum, step;
        int decimals;
        double value;
        const char* text;
    };
    // The full stop in 45.00 comes from the English default locale that main() sets; under a
    // French one the text would have a comma.
    const Row rows[] = {
        {"SpinOmbre", 0, 255, 1, 0, 127, "127"},
        {"spinRayAngle", 1, 89, 1, 2, 45, "45.00"},
        {"spinHmax", 1, 255, 1, 2, 40, "40.00"},
        {"spinRayHmax", 10, 10000, 10, 2, 400, "400.00"},
    };
    const QColor menu = QApplication::palette("QMenu").color(QPalette::Window);
    for (const Row& row : rows) {
        auto& spin = get<SpinEdit>(row.name);
        EXPECT_EQ(spin.minimum(), row.minimum) << row.name;
        EXPECT_EQ(spin.maximum(), row.maximum) << row.name;
        EXPECT_EQ(spin.singleStep(), row.step) << row.name;
        EXPECT_EQ(spin.decimals(), row.decimals) << row.name;
        EXPECT_EQ(spin.value(), row.value) << row.name;
        EXPECT_EQ(spin.text(), row.text) << row.name;
        EXPECT_EQ(spin.alignment(), Qt::AlignCenter) << row.name;
        // The field's blank left end shows the menus' colour.
        const QImage seen = shown(spin);
        EXPECT_EQ(seen.pixel(4, seen.height() / 2), menu.rgb()) << row.name;
    }
}

// The form and the engine's one table of ranges agree, box by box: a range changed in one
// place only shows here. The engine's parameters at rest are what the boxes start with.
TEST_F(WindowTest, SpinBoxesFollowTheEnginesTableOfRanges) {
    struct Row {
        const char* name;
        raylight::ParamRange range;
    };
    const Row rows[] = {
        {"SpinOmbre", raylight::OmbreRange},
        {"spinRayAngle", raylight::RayAngleRange},
        {"spinHmax", raylight::HmaxRange},
        {"spinRayHmax", raylight::RayHmaxRange},
    };
    for (const Row& row : rows) {
        const auto& spin = get<SpinEdit>(row.name);
        EXPECT_EQ(spin.minimum(), row.range.min) << row.name;
        EXPECT_EQ(spin.maximum(), row.range.max) << row.name;
        EXPECT_EQ(spin.singleStep(), row.range.increment) << row.name;
        EXPECT_EQ(spin.value(), row.range.start) << row.name;
    }
    // Built with its defaults, this holds the engine's start values; the boxes' doubles are
    // converted before they are compared with them.
    const raylight::LightingParams atRest;
    EXPECT_EQ(raylight::nearestInt32(get<SpinEdit>("SpinOmbre").value()), atRest.Ombre);
    EXPECT_EQ(raylight::nearestFloat(get<SpinEdit>("spinRayAngle").value()), atRest.RayAngle);
    EXPECT_EQ(raylight::nearestFloat(get<SpinEdit>("spinRayHmax").value()), atRest.RayHmax);
    EXPECT_EQ(raylight::nearestFloat(get<SpinEdit>("spinHmax").value()), atRest.Hmax);
}

// What the user does, from the keyboard and the mouse.
void retype(SpinEdit& spin, const char* keys) {
    // Selecting everything first makes the first key replace the old text, and each key after it
    // is an edit of its own.
    QTest::keyClick(&spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&spin, keys);
}

// A paste is a single edit however long the text, so it reports once. It also lets in letters,
// which typing refuses.
void paste(SpinEdit& spin, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(&spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&spin, Qt::Key_V, Qt::ControlModifier);
}

void clickArrow(SpinEdit& spin, QStyle::SubControl arrow) {
    // Where the arrows lie is up to the style, so the style is asked. initFrom fills in only what
    // widgets have in common; the symbols and the frame must be copied from the box, or the
    // rectangle could miss the arrow.
    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = spin.buttonSymbols();
    option.frame = spin.hasFrame();
    const QRect rect = spin.style()->subControlRect(QStyle::CC_SpinBox, &option, arrow, &spin);
    QTest::mouseClick(&spin, Qt::LeftButton, {}, rect.center());
}

TEST(SpinBox, TypingPastingAndSteppingGiveTheseTextsValuesAndReports) {
    struct Row {
        const char* what;
        const char* name;
        void (*act)(SpinEdit&);
        const char* text;
        double value;
        // How often the box emits changed: once for each edit of the text, even one that leaves
        // the value alone. Typing 300 into SpinOmbre passes through 3, 30 and 300, which makes
        // three reports, with the last value held at 255.
        int reports;
    };
    const Row rows[] = {
        {"typed above the maximum", "SpinOmbre", [](SpinEdit& s) { retype(s, "300"); }, "300", 255,
         3},
        {"typed text stays after Enter and leaving the box", "SpinOmbre",
         [](SpinEdit& s) {
             retype(s, "300");
             QTest::keyClick(&s, Qt::Key_Return);
             // Enter and the loss of focus are when Qt's own spin boxes correct a text out of
             // range; here 300 must stay although the value is 255. The event is sent by hand, so
             // the real focus does not move.
             QFocusEvent leaving(QEvent::FocusOut, Qt::TabFocusReason);
             QApplication::sendEvent(&s, &leaving);
         },
         "300", 255, 3},
        {"typed below the minimum", "spinRayAngle", [](SpinEdit& s) { retype(s, "0"); }, "0", 1, 1},
        {"a fraction", "spinHmax", [](SpinEdit& s) { retype(s, "12.5"); }, "12.5", 12.5, 4},
        {"a comma enters the separator", "spinHmax", [](SpinEdit& s) { retype(s, "12,5"); }, "12.5",
         12.5, 4},
        {"the integer box refuses separators", "SpinOmbre", [](SpinEdit& s) { retype(s, "1.2,5"); },
         "125", 125, 3},
        {"typed letters are refused", "SpinOmbre",
         [](SpinEdit& s) {
             // End drops any selection, so a key let in by mistake would be added to 127 instead
             // of replacing it. The e is tried because numbers can be written as 1e5.
             QTest::keyClick(&s, Qt::Key_End);
             QTest::keyClicks(&s, "x e");
         },
         "127", 127, 0},
        {"signs are typed", "spinRayAngle", [](SpinEdit& s) { retype(s, "+7"); }, "+7", 7, 2},
        {"a lone sign keeps the value", "spinRayAngle", [](SpinEdit& s) { retype(s, "-"); }, "-",
         45, 1},
        {"emptied keeps the value", "spinHmax",
         [](SpinEdit& s) {
             QTest::keyClick(&s, Qt::Key_A, Qt::ControlModifier);
             // Backspace takes away the whole selected text in one edit, hence the single report.
             QTest::keyClick(&s, Qt::Key_Backspace);
         },
         "", 40, 1},
        {"pasted letters stay and keep the value", "SpinOmbre",
         [](SpinEdit& s) { paste(s, "abc"); }, "abc", 127, 1},
        {"pasted number is read", "spinRayHmax", [](SpinEdit& s) { paste(s, "1234.5"); }, "1234.5",
         1234.5, 1},
        {"up key steps by the increment", "spinRayHmax",
         [](SpinEdit& s) { QTest::keyClick(&s, Qt::Key_Up); }, "410.00", 410, 1},
        {"down key steps by the increment", "spinRayHmax",
         [](SpinEdit& s) { QTest::keyClick(&s, Qt::Key_Down); }, "390.00", 390, 1},
        {"arrow button steps up", "spinHmax",
         [](SpinEdit& s) { clickArrow(s, QStyle::SC_SpinBoxUp); }, "41.00", 41, 1},
        {"arrow button steps down", "SpinOmbre",
         [](SpinEdit& s) { clickArrow(s, QStyle::SC_SpinBoxDown); }, "126", 126, 1},
        {"up at the maximum changes and reports nothing", "SpinOmbre",
         [](SpinEdit& s) {
             // Setting the value from code reports nothing, so the expected 0 speaks for the key
             // and the click alone.
             s.setValue(255);
             QTest::keyClick(&s, Qt::Key_Up);
             clickArrow(s, QStyle::SC_SpinBoxUp);
         },
         "255", 255, 0},
        {"down at the minimum changes and reports nothing", "spinRayAngle",
         [](SpinEdit& s) {
             // As above, the box is put at its limit silently, and both ways of stepping are then
             // tried against it.
             s.setValue(1);
             QTest::keyClick(&s, Qt::Key_Down);
             clickArrow(s, QStyle::SC_SpinBoxDown);
         },
         "1.00", 1, 0},
        {"a step from text beyond the maximum starts at the maximum", "SpinOmbre",
         [](SpinEdit& s) {
             // Typing reports three times and the step once, which makes four. The step counts
             // from the value 255, not from the text 300, and so gives 254.
             retype(s, "300");
             QTest::keyClick(&s, Qt::Key_Down);
         },
         "254", 254, 4},
        {"a step from letters starts at the kept value", "SpinOmbre",
         [](SpinEdit& s) {
             // The letters leave the value at 127, so one step up gives 128; the paste and the
             // step report once each.
             paste(s, "abc");
             QTest::keyClick(&s, Qt::Key_Up);
         },
         "128", 128, 2},
        {"the same text typed again is a change too", "spinRayAngle",
         [](SpinEdit& s) {
             // The text goes from 45.00 to 45.0 and back while the value stays 45, yet both edits
             // are reported.
             QTest::keyClick(&s, Qt::Key_End);
             QTest::keyClick(&s, Qt::Key_Backspace);
             QTest::keyClicks(&s, "0");
         },
         "45.00", 45, 2},
    };
    for (const Row& row : rows) {
        // Each row gets a window of its own, so that no text, value or focus left by one action
        // reaches the next.
        const auto form = shownWindow();
        auto& spin = control<SpinEdit>(*form, row.name);
        // Attached once the window is set up and before the action, so it counts only what the
        // action causes.
        QSignalSpy reports(&spin, &SpinEdit::changed);
        row.act(spin);
        EXPECT_EQ(spin.text(), row.text) << row.what;
        EXPECT_EQ(spin.value(), row.value) << row.what;
        EXPECT_EQ(reports.count(), row.reports) << row.what;
    }
}

// The box's field, where the selection shows.
const QLineEdit& field(const SpinEdit& spin) {
    // Qt's spin boxes keep their access to the line edit protected, so it is looked up among the
    // box's children.
    return *spin.findChild<QLineEdit*>();
}

// The window shown and given the keyboard, as the user sees it at start.
std::unique_ptr<raylight::TMainForm> activeWindow() {
    auto form = shownWindow();
    form->activateWindow();
    // A window on the screen does not have the keyboard yet: activation is granted later, and
    // until then focus and selection are not what a user would see.
    if (!QTest::qWaitForWindowActive(form.get()))
        throw std::runtime_error("the window never became active");
    return form;
}

// A box entered from the keyboard, or as the window's first focus, has its whole text selected:
// what is typed replaces the value.
TEST(SpinBoxFocus, EnteredFromTheKeyboardSelectsTheWholeText) {
    struct Row {
        const char* what;
        // Gets the active window and has to leave the focus on the box named in entered.
        void (*enter)(QWidget& form);
        const char* entered;
    };
    const Row rows[] = {
        {"at start", [](QWidget&) {}, "SpinOmbre"},
        {"Tab", [](QWidget& form) { QTest::keyClick(form.focusWidget(), Qt::Key_Tab); },
         "spinRayAngle"},
        {"Tab past the check box, round to the first box",
         [](QWidget& form) {
             // The mouse reason keeps this first step from counting as entry by keyboard, so a
             // selection found afterwards is the work of the Tab alone.
             control(form, "chkAuto").setFocus(Qt::MouseFocusReason);
             QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
         },
         "SpinOmbre"},
        {"Backtab",
         [](QWidget& form) {
             control(form, "spinRayHmax").setFocus(Qt::MouseFocusReason);
             QTest::keyClick(form.focusWidget(), Qt::Key_Backtab);
         },
         "spinHmax"},
        {"Tab after a click in the box left its cursor inside",
         [](QWidget& form) {
             auto& angle = control<SpinEdit>(form, "spinRayAngle");
             // The click leaves a cursor in the text and no selection. Tab then moves on to
             // spinHmax and Backtab returns, which must select the whole text anew.
             QTest::mouseClick(&angle, Qt::LeftButton, {}, angle.rect().center());
             QTest::keyClick(&angle, Qt::Key_Tab);
             QTest::keyClick(form.focusWidget(), Qt::Key_Backtab);
         },
         "spinRayAngle"},
    };
    for (const Row& row : rows) {
        const auto form = activeWindow();
        row.enter(*form);
        auto& spin = control<SpinEdit>(*form, row.entered);
        // The checks that follow say nothing about keyboard entry if another box has the focus, so
        // a wrong one ends the test.
        ASSERT_EQ(form->focusWidget(), &spin) << row.what;
        // An empty text would equal an empty selection and let the next check pass for nothing.
        EXPECT_FALSE(spin.text().isEmpty()) << row.what;
        EXPECT_EQ(field(spin).selectedText(), spin.text()) << row.what;

        // 50 lies within the range of each box entered here, so the value must equal the typed
        // number without being clamped.
        QTest::keyClicks(&spin, "50");
        EXPECT_EQ(spin.text(), "50") << row.what;
        EXPECT_EQ(spin.value(), 50) << row.what;
    }
}

// A click puts the cursor where it points and selects nothing; the window getting the keyboard
// back, after another window had it, leaves cursor and selection as they were.
TEST(SpinBoxFocus, ClickAndReturnOfTheWindowKeepTheCursor) {
    const auto form = activeWindow();
    auto& ombre = control<SpinEdit>(*form, "SpinOmbre");
    auto& angle = control<SpinEdit>(*form, "spinRayAngle");
    QTest::mouseClick(&angle, Qt::LeftButton, {}, angle.rect().center());
    ASSERT_TRUE(angle.hasFocus());
    EXPECT_FALSE(field(angle).hasSelectedText()) << "after the click";
    // Makes the text 45.0 with the cursor at its end, a state that can be recognised later: a 7
    // typed there gives 45.07, while a text selected again would be replaced by the 7.
    QTest::keyClick(&angle, Qt::Key_End);
    QTest::keyClick(&angle, Qt::Key_Backspace);

    // A second window takes the keyboard away. When the first gets it back, its box receives a
    // focus event much like the one Tab causes, told apart by the reason it carries. Both changes
    // arrive late, so each is waited for.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    ASSERT_TRUE(angle.hasFocus());
    EXPECT_FALSE(field(angle).hasSelectedText()) << "after the window came back";
    QTest::keyClicks(&angle, "7");
    EXPECT_EQ(angle.text(), "45.07");
    // The window's first box must not have taken the focus, and with it the 7, when the window
    // came back.
    EXPECT_EQ(ombre.text(), "127");
}

TEST(SpinBox, CommaAndFullStopBothEnterTheLocalesSeparator) {
    struct Row {
        QLocale locale;
        const char* keys;
        const char* text;
    };
    const QLocale french(QLocale::French, QLocale::France);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const Row rows[] = {
        {french, "2,75", "2,75"},
        {french, "2.75", "2,75"},
        {english, "2,75", "2.75"},
        {english, "2.75", "2.75"},
    };
    for (const Row& row : rows) {
        raylight::FloatSpinEdit spin;
        // The locale is set before the value so that the check below sees the value written in it:
        // 10 reads 10,00 in French and 10.00 in English.
        spin.setLocale(row.locale);
        spin.setValue(10);
        EXPECT_EQ(spin.text(), row.locale.toString(10.0, 'f', 2));
        retype(spin, row.keys);
        EXPECT_EQ(spin.text(), row.text) << row.keys;
        // 2.75 is exact in binary, so the values can be compared without a tolerance.
        EXPECT_EQ(spin.value(), 2.75) << row.keys;
    }
}

TEST(SpinBox, SettingUpFromCodeReportsNothing) {
    // As the window's form does while the window is created.
    raylight::FloatSpinEdit spin;
    // Attached before the first setter, because a new range can move the value by itself, and that
    // has to stay silent too.
    QSignalSpy reports(&spin, &SpinEdit::changed);
    spin.setMinimum(10);
    spin.setMaximum(10000);
    spin.setSingleStep(10);
    spin.setValue(400);
    // Beyond the maximum, so the box takes 10000 instead; a value clamped from code must not be
    // reported either.
    spin.setValue(20000);
    EXPECT_EQ(spin.text(), "10000.00");
    EXPECT_EQ(spin.value(), 10000);
    EXPECT_EQ(reports.count(), 0);
}

} // namespace
