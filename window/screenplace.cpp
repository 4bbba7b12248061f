#include "window/screenplace.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>

namespace raylight {

void placeInScreenPixels(QWidget& window, QPoint place) {
    // Qt's idea of the place stays within a logical pixel of the real one.
    window.move((QPointF(place) / window.devicePixelRatioF()).toPoint());
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform answers as X11 too, without a connection.
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    // X takes the coordinates as 32-bit words.
    const std::uint32_t xy[] = {static_cast<std::uint32_t>(place.x()),
                                static_cast<std::uint32_t>(place.y())};
    xcb_connection_t* connection = x11->connection();
    xcb_configure_window(connection, static_cast<xcb_window_t>(window.winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
    xcb_flush(connection);
}

} // namespace raylight
