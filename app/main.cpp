#include "apperror/application.h"
#include "window/mainform.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char* argv[]) {
    // A density of 144 dpi scales by exactly 1.5: a 600 x 400 window becomes 900 x 600.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    raylight::Application app(argc, argv);
    try {
        raylight::TMainForm MainForm;
        MainForm.show();
        return app.exec();
    } catch (const std::exception& error) {
        // Only a damaged build gets here: the window's pictures are part of the program.
        std::fprintf(stderr, "raylight: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
