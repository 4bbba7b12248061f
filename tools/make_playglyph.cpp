// Writes the play button's picture: make-playglyph resources/play.bmp
#include "tools/bmp.h"
#include "tools/generator.h"
#include "tools/playglyph.h"
#include "tools/quantiser.h"

#include <QGuiApplication>
#include <QSaveFile>

#include <stdexcept>

namespace {

constexpr int usedPaletteEntries = 170;

// QSaveFile writes to a temporary file and puts it in place on commit, so a throw before that
// leaves an existing picture as it was.
void writeAtomically(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("Unable to create file \"" + path.toStdString() +
                                 "\": " + file.errorString().toStdString());
    const auto size = static_cast<qint64>(bytes.size());
    // The commit is tried only after a full write; a short count throws instead, and the file's
    // destructor discards the partial data.
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size || !file.commit())
        throw std::runtime_error("Stream write error: " + file.errorString().toStdString());
}

} // namespace

int main(int argc, char** argv) {
    using namespace raylight::tools;
    return runGenerator(
        argc, argv, "the play button's picture (BMP)", [&](const std::string& path) {
            // Painting needs a GUI application but no display.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // Qt keeps a reference to this count, so it must live as long as the application. With
            // 1, Qt sees the program name but not the output path.
            int appArgc = 1;
            QGuiApplication app(appArgc, argv);
            const IndexedImage glyph = quantise(drawPlayGlyph(), usedPaletteEntries);
            writeAtomically(QString::fromStdString(path), encodeBmp(glyph));
        });
}
