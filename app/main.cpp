// raylight [MAP]: the window, with the height map it carries or with the one given.
#include "apperror/application.h"
#include "common/arguments.h"
#include "common/oneline.h"
#include "imageio/atomicfile.h"
#include "window/mainform.h"
#include "window/mapfile.h"

#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr char usage[] = "usage: raylight [MAP]\n";
constexpr char help[] = "Shades MAP, a greyscale PNG height map of any size with 1 to 16 bits per\n"
                        "sample or a raster that GDAL reads (band 1), or without it the map that\n"
                        "the program carries.\n"
                        "  --help     show this text and exit\n"
                        "  --version  show the version and exit\n";

struct CommandLine {
    enum class Action { Window, Help, Version, UsageError };
    Action action = Action::Window;
    std::optional<std::string> map;
    std::string fault; // what is wrong with the line, for UsageError
};

CommandLine parse(int argc, char** argv) {
    CommandLine line;
    const auto wrong = [&line](std::string fault) {
        line.action = CommandLine::Action::UsageError;
        line.fault = std::move(fault);
        return line;
    };
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    raylight::ArgumentWalker walker(args);
    while (const auto arg = walker.next()) {
        using Kind = raylight::ArgumentWalker::Kind;
        if (arg->kind == Kind::Help || arg->kind == Kind::Version) {
            line.action =
                arg->kind == Kind::Help ? CommandLine::Action::Help : CommandLine::Action::Version;
            return line;
        }
        if (arg->kind == Kind::Option)
            return wrong("unknown option '" + std::string(arg->text) + "'");
        if (line.map)
            return wrong("one map at the most");
        line.map = std::string(arg->text);
    }
    return line;
}

// There is no window to go back to: the box only tells what is wrong, and the program ends.
int failedStart(const std::string& message) {
    // The message names a file of the user's: on one line in the box as on standard error.
    const std::string line = raylight::oneLine(message);
    std::fprintf(stderr, "raylight: %s\n", line.c_str());
    QMessageBox box;
    raylight::setUpStartErrorBox(box,
                                 raylight::programTitle(QCoreApplication::applicationFilePath()),
                                 QString::fromStdString(line));
    box.exec();
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    // A window ended by a signal while it saves leaves no temporary file behind.
    raylight::imageio::removeTemporariesWhenSignalled();
    const CommandLine line = parse(argc, argv);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::printf("%s%s", usage, help);
        return 0;
    case CommandLine::Action::Version:
        std::puts("raylight " RAYLIGHT_VERSION);
        return 0;
    case CommandLine::Action::UsageError:
        std::fprintf(stderr, "raylight: %s\n%s", raylight::oneLine(line.fault).c_str(), usage);
        return 2;
    case CommandLine::Action::Window:
        break;
    }

    // A density of 144 dpi scales by exactly 1.5: a 600 x 400 window becomes 900 x 600.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // The arguments are ours: Qt takes none of them for its own options.
    int qtArgc = 1;
    raylight::Application app(qtArgc, argv);
    std::unique_ptr<raylight::TMainForm> MainForm;
    try {
        MainForm = line.map
                       ? std::make_unique<raylight::TMainForm>(raylight::readWindowMap(*line.map))
                       : std::make_unique<raylight::TMainForm>();
    } catch (const raylight::MapReadError& error) {
        return failedStart(error.what()); // it names the file
    } catch (const std::exception& error) {
        return failedStart(line.map ? *line.map + ": " + error.what() : error.what());
    }
    MainForm->show();
    return app.exec();
}
