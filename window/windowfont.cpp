#include "window/windowfont.h"

#include <QFontDatabase>
#include <QString>

#include <stdexcept>

// The font is compiled into this static library; registering it pulls it in.
static void registerFontResource() {
    Q_INIT_RESOURCE(windowfont);
}

namespace raylight {
namespace {

int addWindowFont() {
    registerFontResource();
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/DejaVuSansCondensed.ttf"));
    if (id < 0)
        throw std::runtime_error("The window's font is missing from the program");
    return id;
}

} // namespace

void registerWindowFont() {
    [[maybe_unused]] static const int id = addWindowFont(); // once per process
}

} // namespace raylight
