// The whole window driven by input events: when the light picture is recomputed, what the
// play button saves, a save that fails, the progress bar and the view during a computation.
#include "testapp.h"
#include "testfiles.h"
#include "tests/support/eventcounter.h"
#include "tests/support/files.h"
#include "tests/support/windowtest.h"
#include "window/lightraster.h"
#include "window/picturebox.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QProgressBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace raylight {
namespace {

// Every save in these tests ends at this moment, unless a test moves the clock on.
QDateTime saveTime() {
    return {QDate(2020, 2, 1), QTime(9, 5, 3)};
}
constexpr char savedName[] = "light-2020-02-01-09h05mn03.png";

// What a folder holds, by name.
using Names = std::vector<std::string>;

QImage startGrey() {
    QImage grey(513, 513, QImage::Format_RGB32);
    grey.fill(qRgb(127, 127, 127));
    return grey;
}

// The picture that the engine makes from `map` with these values.
QImage engineLight(const QImage& map, const LightingParams& values) {
    QImage light(map.size(), QImage::Format_RGB32);
    QProgressBar bar;
    lightPicture(map, light, values.Ombre, values.RayAngle, values.RayHmax, values.Hmax, bar);
    return light;
}

// The window in a working directory of its own, with the clock fixed, and what a user does
// to it.
class WindowBehaviour : public WindowTest {
public:
    explicit WindowBehaviour(const QImage& map = QImage()) : WindowTest(map) {
        form->setClock([this] {
            EXPECT_GT(computations, computedAtReading) << "the time was taken before computing";
            computedAtReading = computations;
            return now;
        });
        QObject::connect(&bar, &QProgressBar::valueChanged, &bar, [this](int position) {
            if (position == bar.maximum())
                ++computations;
        });
    }

    void stepUp(const char* spin) { QTest::keyClick(&get(spin), Qt::Key_Up); }
    void retype(const char* spin, const char* keys) {
        QTest::keyClick(&get(spin), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&get(spin), keys);
    }
    void clickAuto() {
        const bool was = chkAuto.isChecked();
        QTest::mouseClick(&chkAuto, Qt::LeftButton);
        EXPECT_NE(chkAuto.isChecked(), was) << "the click missed Automatique";
    }
    void clickRun() { QTest::mouseClick(&get("btnRun"), Qt::LeftButton); }

    // One tick of Timer1, delivered as the event loop delivers it.
    void tick() {
        ASSERT_TRUE(timer.isActive()) << "Timer1 is off and would not tick";
        QTimerEvent event(timer.timerId());
        QCoreApplication::sendEvent(&timer, &event);
    }

    QImage lightFor(const LightingParams& values) const {
        return engineLight(map.picture(), values);
    }
    const QImage& light() const { return lightBox.picture(); }

protected:
    // From here on only tick() reaches Timer1Timer.
    void tickOnlyByHand() { timer.setInterval(60 * 60 * 1000); }

    QTemporaryDir folder;
    test::WorkingDirectory workingDirectory{folder.path()};
    QDateTime now = saveTime();
    QTimer& timer = control<QTimer>(*form, "Timer1");
    QProgressBar& bar = get<QProgressBar>("Bar");
    QCheckBox& chkAuto = get<QCheckBox>("chkAuto");
    PictureBox& map = get<PictureBox>("ImgMap");
    PictureBox& lightBox = get<PictureBox>("ImgLight");
    int computations = 0; // each one takes the bar to its maximum once
    int computedAtReading = 0;
};

struct StateCase {
    const char* name;
    void (*input)(WindowBehaviour&);
    int computedByInput;                  // before the next tick
    int computedAtTick;                   // at the next tick
    std::optional<LightingParams> values; // of the picture at the end; none: the start grey
    bool saved;                           // savedName holds the picture, nothing else is written

    friend void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }
};

class WindowState : public WindowBehaviour, public testing::WithParamInterface<StateCase> {
protected:
    WindowState() { tickOnlyByHand(); }
};

TEST_P(WindowState, ComputesAndSavesOnlyWhenItShould) {
    const StateCase& c = GetParam();
    const QImage picture = c.values ? lightFor(*c.values) : startGrey();

    c.input(*this);
    EXPECT_EQ(computations, c.computedByInput) << "by the input";
    EXPECT_EQ(pixelsOff(light(), c.computedByInput > 0 ? picture : startGrey()), 0)
        << "before the tick";
    EXPECT_TRUE(timer.isActive()) << "after the input";

    // A save at a tick would take another name.
    now = now.addSecs(1);
    tick();
    EXPECT_EQ(computations, c.computedByInput + c.computedAtTick) << "at the tick";
    EXPECT_EQ(pixelsOff(light(), picture), 0) << "after the tick";
    tick();
    EXPECT_EQ(computations, c.computedByInput + c.computedAtTick) << "nothing is left pending";
    EXPECT_TRUE(timer.isActive()) << "after the ticks";

    if (c.saved) {
        EXPECT_EQ(test::folderEntries(folder.path().toStdString()), Names{savedName});
        test::expectLightFile(folder.filePath(savedName), light());
    } else {
        EXPECT_EQ(test::folderEntries(folder.path().toStdString()), Names());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowState,
    testing::Values(StateCase{"Idle", [](WindowBehaviour&) {}, 0, 0, std::nullopt, false},
                    StateCase{"ChangeWithAutoTicked",
                              [](WindowBehaviour& w) { w.stepUp("spinRayAngle"); }, 0, 1,
                              LightingParams{127, 46, 400, 40}, false},
                    StateCase{"ChangeWithAutoUntickedThenTicking",
                              [](WindowBehaviour& w) {
                                  w.clickAuto();
                                  w.stepUp("spinRayAngle");
                                  w.clickAuto();
                              },
                              0, 0, std::nullopt, false},
                    StateCase{"ChangeUntickChange",
                              [](WindowBehaviour& w) {
                                  w.stepUp("spinRayAngle");
                                  w.clickAuto();
                                  w.stepUp("spinHmax");
                              },
                              0, 0, std::nullopt, false},
                    StateCase{"ThreeChangesBetweenTicks",
                              [](WindowBehaviour& w) {
                                  w.stepUp("spinRayAngle");
                                  w.retype("spinHmax", "50");
                                  w.retype("SpinOmbre", "90");
                              },
                              0, 1, LightingParams{90, 46, 400, 50}, false},
                    StateCase{"ButtonWithAutoUnticked",
                              [](WindowBehaviour& w) {
                                  w.clickAuto();
                                  w.clickRun();
                              },
                              1, 0, LightingParams{127, 45, 400, 40}, true},
                    StateCase{"ButtonTwiceInOneSecond",
                              [](WindowBehaviour& w) {
                                  w.clickAuto();
                                  w.clickRun();
                                  w.stepUp("spinRayAngle");
                                  w.clickRun();
                              },
                              2, 0, LightingParams{127, 46, 400, 40}, true},
                    StateCase{"ButtonWhileRefreshPending",
                              [](WindowBehaviour& w) {
                                  w.stepUp("spinRayAngle");
                                  w.clickRun();
                              },
                              1, 1, LightingParams{127, 46, 400, 40}, true}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// The one case on the window's own one-second timer.
TEST_F(WindowBehaviour, ChangeShowsAtTheNextTickOfTheRealTimer) {
    ASSERT_EQ(timer.interval(), 1000);

    retype("spinRayAngle", "60");
    EXPECT_EQ(computations, 0);

    EXPECT_TRUE(QTest::qWaitFor([this] { return computations > 0; }, 5000)) << "no refresh";
    EXPECT_EQ(computations, 1);
    EXPECT_EQ(pixelsOff(light(), lightFor({127, 60, 400, 40})), 0);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(test::folderEntries(folder.path().toStdString()), Names());
}

// Makes the light file impossible to create; CI runs as root, so no permissions.
struct Obstacle {
    const char* what;
    void (*arrange)(const QString& folder);
    const char* cause; // after the file's name

    friend void PrintTo(const Obstacle& c, std::ostream* out) { *out << c.what; }
};

class FailedSave : public WindowBehaviour, public testing::WithParamInterface<Obstacle> {
protected:
    FailedSave() { tickOnlyByHand(); }
};

TEST_P(FailedSave, ShowsTheDialogAndGoesOnWithTheNewPicture) {
    QStringList dialogs;
    const test::ScopedErrorPrompt prompt([&](QMessageBox& box) {
        dialogs << box.text();
        return QMessageBox::Ok;
    });
    stepUp("spinRayAngle"); // a refresh is pending
    GetParam().arrange(folder.path());
    const auto before = test::contents(folder.path());

    clickRun();
    // The dialog comes from the event loop once the click has been handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs.isEmpty(); }));

    EXPECT_EQ(dialogs, QStringList{"Unable to create file \"light-2020-02-01-09h05mn03.png\": " +
                                   QString::fromUtf8(GetParam().cause) +
                                   ".\n"
                                   "\n"
                                   "Press OK to ignore and risk data corruption.\n"
                                   "Press Abort to kill the program."});
    const QImage picture = lightFor({127, 46, 400, 40});
    EXPECT_EQ(computations, 1);
    EXPECT_EQ(pixelsOff(light(), picture), 0);
    const QImage seen = shown(lightBox);
    EXPECT_EQ(pixelsOff(seen, picture.scaled(seen.size(), Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation)),
              0);
    EXPECT_EQ(test::contents(folder.path()), before);
    EXPECT_TRUE(timer.isActive());

    // The refresh is still pending, and recomputing never saves: no second dialog.
    tick();
    QCoreApplication::sendPostedEvents(); // a dialog would be on its way
    EXPECT_EQ(computations, 2);
    EXPECT_EQ(dialogs.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, FailedSave,
                         testing::Values(Obstacle{"RemovedWorkingDirectory",
                                                  [](const QString& folder) {
                                                      ASSERT_TRUE(QDir(folder).removeRecursively());
                                                  },
                                                  "No such file or directory"},
                                         Obstacle{"NameTakenByAFolder",
                                                  [](const QString& folder) {
                                                      ASSERT_TRUE(QDir(folder).mkdir(savedName));
                                                  },
                                                  "Is a directory"}),
                         [](const testing::TestParamInfo<Obstacle>& info) {
                             return std::string(info.param.what);
                         });

class WindowComputation : public WindowBehaviour {
protected:
    WindowComputation() { tickOnlyByHand(); }
};

// What the bar shows at each change, and how often the light picture had been painted then.
struct BarStep {
    int maximum;
    int position;
    int paints;

    friend bool operator==(const BarStep&, const BarStep&) = default;
    friend void PrintTo(const BarStep& s, std::ostream* out) {
        *out << s.position << "/" << s.maximum << " after " << s.paints << " paints";
    }
};

TEST_F(WindowComputation, BarRunsRowByRowThenBackToZeroAndThePictureRepaintsAfter) {
    const test::EventCounter paints(lightBox, QEvent::Paint);
    const test::EventCounter barPaints(bar, QEvent::Paint);
    std::vector<BarStep> steps;
    const QObject recorder;
    QObject::connect(&bar, &QProgressBar::valueChanged, &recorder, [&](int position) {
        steps.push_back({bar.maximum(), position, paints.count()});
    });
    const std::function<void()> computations[] = {
        [this] {
            stepUp("spinRayAngle");
            tick();
        },
        [this] { clickRun(); },
    };
    for (const auto& compute : computations) {
        // Wherever the bar stands, a computation starts it from 0.
        bar.setValue(50);
        QTest::qWait(50); // earlier repaints are done
        steps.clear();
        const int paintsBefore = paints.count();
        const int barPaintsBefore = barPaints.count();

        compute();
        const int barPaintsAtReturn = barPaints.count();

        std::vector<BarStep> expected;
        for (int row = 0; row <= 512; ++row)
            expected.push_back({512, row, paintsBefore});
        expected.push_back({512, 0, paintsBefore});
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(bar.value(), 0);
        EXPECT_EQ(bar.maximum(), 512);
        EXPECT_TRUE(QTest::qWaitFor([&] { return paints.count() > paintsBefore; }, 5000))
            << "the new picture was never painted";
        // Painting the bar at each of its 514 values took longer than the computation.
        EXPECT_LT(barPaintsAtReturn - barPaintsBefore, 20) << "while computing";
        EXPECT_TRUE(QTest::qWaitFor([&] { return barPaints.count() > barPaintsAtReturn; }, 5000))
            << "the bar never showed its end";
    }
}

TEST_F(WindowComputation, FullSizeViewStaysWhileRecomputing) {
    QTest::mouseClick(&lightBox, Qt::LeftButton);
    ASSERT_FALSE(lightBox.stretch());

    stepUp("spinRayAngle");
    tick();
    clickRun();

    EXPECT_FALSE(map.stretch());
    EXPECT_FALSE(lightBox.stretch());
    const QImage seen = shown(lightBox);
    EXPECT_EQ(pixelsOff(seen, lightFor({127, 46, 400, 40}).copy(seen.rect())), 0);
}

// A map of the user's own, 700 x 450: not square, and larger than the controls both ways, so
// that the full-size view cuts it on two sides. In 16 bits every low byte occurs, so that a
// rounding conversion would show many samples one level too bright.
struct OwnMapCase {
    const char* what;
    QImage map;
    QImage shown; // what the map control shows at one picture pixel per device pixel

    friend void PrintTo(const OwnMapCase& c, std::ostream* out) { *out << c.what; }
};

int reliefHigh(int x, int y) {
    return (x / 3 + y / 2 + (x * y) % 7) % 256;
}
int reliefLow(int x, int y) {
    return (x * 37 + y * 11) % 256;
}

OwnMapCase ownMap(bool sixteen) {
    const QSize size(700, 450);
    QImage map(size, sixteen ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    QImage shown(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int high = reliefHigh(x, y);
            if (sixteen)
                reinterpret_cast<quint16*>(map.scanLine(y))[x] =
                    static_cast<quint16>(high << 8 | reliefLow(x, y));
            else
                map.scanLine(y)[x] = static_cast<uchar>(high);
            shown.setPixel(x, y, qRgb(high, high, high));
        }
    return {sixteen ? "SixteenBits" : "EightBits", map, shown};
}

class OwnMap : public WindowBehaviour, public testing::WithParamInterface<OwnMapCase> {
protected:
    OwnMap() : WindowBehaviour(GetParam().map) { tickOnlyByHand(); }
};

TEST_P(OwnMap, IsShownComputedAndSavedAtItsOwnSize) {
    const OwnMapCase& c = GetParam();
    ASSERT_EQ(map.picture(), c.map) << "the computation reads every bit of the map as given";
    QImage grey(c.map.size(), QImage::Format_RGB32);
    grey.fill(qRgb(127, 127, 127));
    EXPECT_EQ(pixelsOff(light(), grey), 0) << "at start";
    // Scaled, the whole map is stretched over the control without smoothing.
    const QImage seenMap = shown(map);
    EXPECT_EQ(pixelsOff(seenMap, c.shown.scaled(seenMap.size(), Qt::IgnoreAspectRatio,
                                                Qt::FastTransformation)),
              0);

    clickRun();

    const QImage picture = lightFor({127, 45, 400, 40});
    EXPECT_EQ(pixelsOff(light(), picture), 0);
    EXPECT_EQ(test::folderEntries(folder.path().toStdString()), Names{savedName});
    test::expectLightFile(folder.filePath(savedName), light());
    const QImage seenLight = shown(lightBox);
    EXPECT_EQ(pixelsOff(seenLight, picture.scaled(seenLight.size(), Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation)),
              0);

    QTest::mouseClick(&map, Qt::LeftButton);
    const QImage fullMap = shown(map);
    const QImage fullLight = shown(lightBox);
    EXPECT_EQ(pixelsOff(fullMap, c.shown.copy(fullMap.rect())), 0) << "at full size";
    EXPECT_EQ(pixelsOff(fullLight, picture.copy(fullLight.rect())), 0) << "at full size";
}

INSTANTIATE_TEST_SUITE_P(Depths, OwnMap, testing::Values(ownMap(false), ownMap(true)),
                         [](const testing::TestParamInfo<OwnMapCase>& info) {
                             return std::string(info.param.what);
                         });

// The low bytes count: the picture is not the one of the high bytes alone.
TEST(OwnMapSixteenBits, LightsWithEverySampleBit) {
    const QImage sixteen = ownMap(true).map;
    const QImage highBytes = ownMap(false).map;
    const LightingParams values{127, 45, 400, 40};

    EXPECT_GT(pixelsOff(engineLight(sixteen, values), engineLight(highBytes, values)), 1000);
}

// A map one row high: the engine reports a maximum of 0, which would make the bar Qt's busy
// indicator, animated for ever. It ends empty and still, as for any other map.
QImage oneRowMap() {
    QImage map(40, 1, QImage::Format_Grayscale8);
    for (int x = 0; x < map.width(); ++x)
        map.scanLine(0)[x] = static_cast<uchar>((x * 53) % 256);
    return map;
}

class OneRowMap : public WindowBehaviour {
protected:
    OneRowMap() : WindowBehaviour(oneRowMap()) { tickOnlyByHand(); }
};

TEST_F(OneRowMap, LeavesTheBarEmptyAndStill) {
    stepUp("spinRayAngle");
    tick();

    EXPECT_EQ(pixelsOff(light(), lightFor({127, 46, 400, 40})), 0);
    EXPECT_LT(bar.minimum(), bar.maximum());
    EXPECT_EQ(bar.value(), bar.minimum());
    QTest::qWait(100); // the paint of the last value
    const test::EventCounter paints(bar, QEvent::Paint);
    QTest::qWait(500);
    EXPECT_EQ(paints.count(), 0) << "the bar is animated";
}

} // namespace
} // namespace raylight
