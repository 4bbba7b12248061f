// The mouse wheel over the spin boxes, turned on the X server's own pointer: it steps a box
// only while that box has the focus, and otherwise goes on to the panel.
#include "tests/support/eventcounter.h"
#include "tests/support/windowtest.h"
#include "xserver.h"

#include "window/spinedit.h"

#include <QApplication>
#include <QSignalSpy>

#include <string>

namespace {

using raylight::SpinEdit;

// One notch of the wheel, away from the user (up) or towards the user (down), over the middle
// of `widget`.
void turnWheelOver(const QWidget& widget, bool up) {
    const QPoint at = widget.mapToGlobal(widget.rect().center());
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", up ? "4" : "5"});
}

// The pointer leaves the place where the next test's window opens.
class RealWheel : public testing::Test {
protected:
    void TearDown() override { xdotool({"mousemove", "0", "0"}); }
};

TEST_F(RealWheel, StepsOnlyTheBoxThatHasTheFocus) {
    struct Row {
        const char* what;
        const char* focused;
        const char* turned;
        bool up;
        const char* text;
        double value;
        int reports;
        int atPanel;
    };
    const Row rows[] = {
        {"over a box while another has the focus", "SpinOmbre", "spinRayAngle", true, "45.00", 45,
         0, 1},
        {"down over a box while the check box has the focus", "chkAuto", "spinRayHmax", false,
         "400.00", 400, 0, 1},
        {"up over the box that has the focus", "spinRayHmax", "spinRayHmax", true, "410.00", 410, 1,
         0},
        {"down over the box that has the focus", "SpinOmbre", "SpinOmbre", false, "126", 126, 1, 0},
    };
    for (const Row& row : rows) {
        const auto window = shownWindow();
        if (window->devicePixelRatio() != 1)
            GTEST_SKIP() << "the pointer's place is taken in screen pixels at scale 1";
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << row.what;
        control(*window, row.focused).setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control(*window, row.focused).hasFocus()) << row.what;
        auto& spin = control<SpinEdit>(*window, row.turned);
        const raylight::test::EventCounter atPanel(control(*window, "pnlBottom"), QEvent::Wheel);
        const QSignalSpy reports(&spin, &SpinEdit::changed);

        turnWheelOver(spin, row.up);
        // The event has been handled once it reached the panel or changed the box.
        EXPECT_TRUE(QTest::qWaitFor([&] { return atPanel.count() + reports.count() > 0; }))
            << row.what << ": no wheel event came";
        QTest::qWait(50); // time for a second, wrong delivery

        EXPECT_EQ(spin.text(), row.text) << row.what;
        EXPECT_EQ(reports.count(), row.reports) << row.what;
        EXPECT_EQ(atPanel.count(), row.atPanel) << row.what;
        EXPECT_EQ(QApplication::focusWidget(), &control(*window, row.focused)) << row.what;
        EXPECT_EQ(spin.value(), row.value) << row.what;
    }
}

} // namespace
