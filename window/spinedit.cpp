#include "window/spinedit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace raylight {

SpinEdit::SpinEdit(int decimals, QWidget* parent) : QAbstractSpinBox(parent), decimals_(decimals) {
    connect(lineEdit(), &QLineEdit::textChanged, this, &SpinEdit::onTextChanged);
    setFocusPolicy(Qt::StrongFocus); // not from the wheel, as a spin box would by default
    setValue(0);
}

void SpinEdit::setValue(double value) {
    const QScopedValueRollback fromCode(settingFromCode_, true);
    lineEdit()->setText(numberLocale().toString(bounded(value), 'f', decimals_));
    readText(); // the text may not have changed, the value may have
}

void SpinEdit::setMinimum(double minimum) {
    setRange(minimum, std::max(maximum_, minimum));
}

void SpinEdit::setMaximum(double maximum) {
    setRange(std::min(minimum_, maximum), maximum);
}

void SpinEdit::setRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    if (bounded(value_) != value_)
        setValue(value_);
    update(); // the arrows may have come to a bound or left it
}

void SpinEdit::setSingleStep(double step) {
    singleStep_ = step;
}

void SpinEdit::stepBy(int steps) {
    const double next = bounded(value_ + steps * singleStep_);
    if (next == value_)
        return; // at a bound a step changes nothing and reports nothing
    lineEdit()->setText(numberLocale().toString(next, 'f', decimals_));
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (isReadOnly())
        return enabled;
    if (value_ < maximum_)
        enabled |= StepUpEnabled;
    if (value_ > minimum_)
        enabled |= StepDownEnabled;
    return enabled;
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    const bool isCharacter =
        typed.size() == 1 && typed.front().isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!isCharacter || isReadOnly()) {
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }
    const QChar c = typed.front();
    const QString separator = numberLocale().decimalPoint();
    if (c == u'.' || c == u',' || typed == separator) {
        if (decimals_ > 0)
            lineEdit()->insert(separator);
        event->accept();
        return;
    }
    if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-') {
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }
    event->accept(); // any other character is refused
}

void SpinEdit::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore(); // on to the parent
        return;
    }
    QAbstractSpinBox::wheelEvent(event);
}

void SpinEdit::focusInEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusInEvent(event);
    const bool wasEntered = std::exchange(entered_, true);
    // The press that follows a click places the cursor; a selection made here would not last.
    if (!wasEntered && event->reason() != Qt::MouseFocusReason)
        selectAll();
}

void SpinEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    // Another window or a menu on top: the box is still the one entered.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        entered_ = false;
}

void SpinEdit::onTextChanged() {
    readText();
    if (!settingFromCode_)
        emit changed();
}

void SpinEdit::readText() {
    bool isNumber = false;
    const double number = numberLocale().toDouble(lineEdit()->text(), &isNumber);
    if (isNumber && !std::isnan(number))
        value_ = bounded(number);
}

QLocale SpinEdit::numberLocale() const {
    QLocale numbers = locale();
    numbers.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return numbers;
}

double SpinEdit::bounded(double value) const {
    return std::clamp(value, minimum_, maximum_);
}

} // namespace raylight
