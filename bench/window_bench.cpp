// Times what the user waits for after a parameter change: the timer's handler (the engine and
// the progress bar) and the repaint that follows, beside the engine alone on the same map, on
// the embedded 513 x 513 map and on that map enlarged to 4097 x 4097.
#include "apperror/application.h"
#include "lighting/lighting.h"
#include "tests/support/eventcounter.h"
#include "window/lightraster.h"
#include "window/mainform.h"
#include "window/picturebox.h"
#include "window/spinedit.h"

#include <benchmark/benchmark.h>

#include <QEvent>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <memory>

namespace {

using raylight::TMainForm;

// The argument of every benchmark: the side of the map.
constexpr int embedded = 513;
constexpr int large = 4097;

// The embedded map enlarged with smoothing: the same hills, 8 times wider, held as an opened
// map is, one byte per pixel.
const QImage& largeMap() {
    static const QImage map = [] {
        const TMainForm form;
        return form.findChild<raylight::PictureBox*>("ImgMap")
            ->picture()
            .scaled(large, large, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_Grayscale8);
    }();
    return map;
}

std::unique_ptr<TMainForm> windowFor(int side) {
    return side == large ? std::make_unique<TMainForm>(largeMap()) : std::make_unique<TMainForm>();
}

class NoProgress final : public raylight::ProgressSink {
public:
    void setMaximum(int) override {}
    void setPosition(int) override {}
};

void engineAlone(benchmark::State& state) {
    const std::unique_ptr<TMainForm> form = windowFor(int(state.range(0)));
    const QImage map = form->findChild<raylight::PictureBox*>("ImgMap")->picture();
    QImage light(map.size(), QImage::Format_RGB32);
    NoProgress progress;
    float angle = 45;
    for (auto _ : state) {
        angle = angle == 45 ? 46 : 45; // as the window alternates below
        raylight::ComputeLight(raylight::heightMapView(map), raylight::lightRasterView(light), 127,
                               angle, 400, 40, progress);
        benchmark::DoNotOptimize(light.constBits());
    }
}

// A step of the ray angle, then the tick of Timer1 that recomputes; with `repaint`, also the
// event loop's repaint of what changed.
void window(benchmark::State& state, bool repaint) {
    const std::unique_ptr<TMainForm> form = windowFor(int(state.range(0)));
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) {
        state.SkipWithError("the window was never shown");
        return;
    }
    auto* angle = form->findChild<raylight::SpinEdit*>("spinRayAngle");
    auto* timer = form->findChild<QTimer*>("Timer1");
    auto* light = form->findChild<QWidget*>("ImgLight");
    timer->setInterval(60 * 60 * 1000); // ticks come only from here
    QCoreApplication::processEvents();
    const raylight::test::EventCounter paints(*light, QEvent::Paint);
    bool up = true;
    for (auto _ : state) {
        QTest::keyClick(angle, up ? Qt::Key_Up : Qt::Key_Down);
        up = !up;
        QTimerEvent tick(timer->timerId());
        QCoreApplication::sendEvent(timer, &tick);
        if (repaint)
            QCoreApplication::processEvents();
    }
    if (repaint && paints.count() < int(state.iterations()))
        state.SkipWithError("the light picture was not repainted after every computation");
}

void handler(benchmark::State& state) {
    window(state, false);
}
void handlerAndRepaint(benchmark::State& state) {
    window(state, true);
}

BENCHMARK(engineAlone)->Arg(embedded)->Arg(large)->Unit(benchmark::kMillisecond);
BENCHMARK(handler)->Arg(embedded)->Arg(large)->Unit(benchmark::kMillisecond);
BENCHMARK(handlerAndRepaint)->Arg(embedded)->Arg(large)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // No display is needed unless one is asked for.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    raylight::Application app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
