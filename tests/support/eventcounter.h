#pragma once

#include <QEvent>
#include <QObject>

namespace raylight::test {

// Counts the events of one type that reach an object, before the object handles them.
class EventCounter : public QObject {
public:
    EventCounter(QObject& target, QEvent::Type type) : type_(type) {
        target.installEventFilter(this);
    }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count_ += event->type() == type_;
        return false;
    }

private:
    QEvent::Type type_;
    int count_ = 0;
};

} // namespace raylight::test
