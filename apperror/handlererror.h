#pragma once

#include <QCoreApplication>
#include <QEvent>

#include <exception>
#include <utility>

namespace raylight {

// Carries an error that escaped an event handler to the application object, whose notify()
// shows the error dialog. Qt's widget libraries are built without exception support, so an
// error unwinding through their frames would skip their clean-up; a handler connected
// through reportingErrors() hands its error over before any Qt frame is left.
class HandlerErrorEvent : public QEvent {
public:
    explicit HandlerErrorEvent(std::exception_ptr error)
        : QEvent(eventType()), error_(std::move(error)) {}

    static QEvent::Type eventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    const std::exception_ptr& error() const { return error_; }

private:
    std::exception_ptr error_;
};

// Sends the error to the application object; if nothing there takes it, it goes on as if
// the handler had not been wrapped.
inline void sendHandlerError(const std::exception_ptr& error) {
    HandlerErrorEvent event(error);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !QCoreApplication::sendEvent(app, &event))
        std::rethrow_exception(error);
}

// Wraps a handler for QObject::connect: whatever it raises goes to sendHandlerError.
template <typename Handler> auto reportingErrors(Handler handler) {
    return [handler = std::move(handler)] {
        try {
            handler();
        } catch (...) {
            sendHandlerError(std::current_exception());
        }
    };
}

} // namespace raylight
