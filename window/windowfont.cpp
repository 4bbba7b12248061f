#include "window/windowfont.h"

#include <QFontDatabase>
#include <QString>

#include <stdexcept>

// The font is compiled into this static library; registering it pulls it in.
static void registerFontResource() {
    Q_INIT_RESOURCE(windowfont);
}

namespace raylight {

void registerWindowFont() {
    static const bool registered = [] {
        registerFontResource();
        if (QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/DejaVuSansCondensed.ttf")) <
            0)
            throw std::runtime_error("The window's font is missing from the program");
        return true;
    }();
    static_cast<void>(registered);
}

} // namespace raylight
